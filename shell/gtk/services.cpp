// The opener and the deep-link service's registration with the desktop.
#include <system_error>

#include <gio/gdesktopappinfo.h>

#include <shell/detail/desktop_entry.h>
#include <shell/util/files.h>
#include <shell/util/paths.h>

#include "gtk_backend.h"
#include "scheme_handler.h"

namespace shell::gtk {

Result<void> GtkBackend::open_with_desktop(std::string_view address) {
    // The desktop's default handler for the address's scheme; no choice of program. The
    // display's launch context carries the time of the user's last action and a startup id
    // (an activation token on Wayland), so that the desktop lets the handler's window come to
    // the front instead of stealing no focus from this one.
    GObjectPtr<GAppLaunchContext> context;
    if (GdkDisplay* display = gdk_display_get_default()) {
        GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(display);
        gdk_app_launch_context_set_timestamp(launch, gtk_get_current_event_time());
        context = adopt(G_APP_LAUNCH_CONTEXT(launch));
    }
    ErrorSlot error;
    if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), context.get(), error.out())) {
        return std::unexpected(std::string(error.message()));
    }
    return {};
}

Result<void> GtkBackend::register_schemes_with_desktop() {
    const auto& config = context_.config;

    auto folder = detail::user_applications_dir();
    if (!folder) return std::unexpected("the user's data folder is unknown");
    auto executable = executable_path();
    if (!executable) return std::unexpected("the program's own path is unknown");

    auto installed = install_scheme_handler(config, *folder, executable->string());
    if (!installed) return std::unexpected(installed.error());
    // The entry that starts this program is who it is to the desktop's launcher and its
    // notifications.
    if (on_main_thread()) {
        set_desktop_id(desktop_services(), config, *installed);
    } else {
        post([this, id = *installed] { set_desktop_id(desktop_services(), context_.config, id); });
    }
    return {};
}

}  // namespace shell::gtk
