// The opener and the deep-link service's registration with the desktop.
#include <system_error>

#include <gio/gdesktopappinfo.h>

#include <shell/files.h>

#include "desktop_entry.h"
#include "gtk_backend.h"

namespace shell::gtk {

Result<void> GtkBackend::open_url(std::string_view address) {
    if (on_main_thread() && handover_barred()) {
        return std::unexpected("a page hands an address to the system only on its user's click or key");
    }
    // The desktop's default handler for the address's scheme; no choice of program.
    ErrorSlot error;
    if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), nullptr, error.out())) {
        return std::unexpected(std::string(error.message()));
    }
    return {};
}

Result<void> GtkBackend::register_deep_link_schemes() {
    if (!has_service(Service::Kind::DeepLink)) return std::unexpected("the deep-link service is not in use");
    const auto& config = context_.config;
    if (config.deep_link_schemes.empty()) return {};

    auto folder = user_applications_dir();
    if (!folder) return std::unexpected("the user's data folder is unknown");
    auto executable = executable_path();
    if (!executable) return std::unexpected("the program's own path is unknown");

    const DesktopEntry entry{
        .name = config.product_name.empty() ? config.identifier : config.product_name,
        .icon = config.identifier,
        .executable = *executable,
        .window_class = config.identifier,
        .schemes = config.deep_link_schemes,
    };
    std::error_code fs_error;
    std::filesystem::create_directories(*folder, fs_error);
    if (fs_error) return std::unexpected("Couldn't create " + folder->string() + ": " + fs_error.message());
    const auto path = *folder / (config.identifier + ".desktop");
    // Written whole, so the desktop never reads half an entry.
    if (auto written = write_file_atomically(path, desktop_entry_text(entry)); !written) {
        return std::unexpected("Couldn't write " + path.string() + ": " + written.error());
    }

    auto info = adopt(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!info) return std::unexpected("the desktop entry " + path.string() + " can't be read");
    for (const std::string& scheme : config.deep_link_schemes) {
        const std::string type = "x-scheme-handler/" + scheme;
        ErrorSlot error;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), error.out())) {
            return std::unexpected("Couldn't make the program the handler of " + scheme + " links: " +
                                   error.message());
        }
    }
    return {};
}

}  // namespace shell::gtk
