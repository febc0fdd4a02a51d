#include "scheme_handler.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include <gio/gdesktopappinfo.h>

#include <shell/detail/desktop_entry.h>
#include <shell/util/files.h>

#include "gobject.h"

namespace shell::gtk {

namespace {

struct KeyFileFree {
    void operator()(GKeyFile* file) const {
        if (file) g_key_file_free(file);
    }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

constexpr const char* entry_group = G_KEY_FILE_DESKTOP_GROUP;

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// The program an Exec line starts: its first word, looked up on the PATH when it is a bare name.
std::optional<std::filesystem::path> exec_program(const std::string& exec) {
    gchar** words = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), nullptr, &words, nullptr)) return std::nullopt;
    StrvPtr owned(words);
    if (!words[0]) return std::nullopt;
    std::filesystem::path program = words[0];
    if (program.is_absolute()) return program;
    if (program.has_parent_path()) return std::nullopt;
    GCharPtr found(g_find_program_in_path(words[0]));
    if (!found) return std::nullopt;
    return std::filesystem::path(found.get());
}

// Whether the file is an entry of the form that the program writes for itself (desktop_entry_text):
// its keys, no others; an absolute program followed by "%u"; the link schemes as its only types.
// Such an entry runs `executable`, or a program that is gone, when it is the program's to remove.
bool own_removable_entry(const std::filesystem::path& path, const std::string& executable) {
    KeyFilePtr file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
    gsize group_count = 0;
    StrvPtr groups(g_key_file_get_groups(file.get(), &group_count));
    if (group_count != 1 || g_strcmp0(groups.get()[0], entry_group) != 0) return false;
    static const std::set<std::string> written = {"Type",           "Name",      "Icon",     "Exec", "Terminal",
                                                  "StartupWMClass", "NoDisplay", "MimeType"};
    StrvPtr keys(g_key_file_get_keys(file.get(), entry_group, nullptr, nullptr));
    if (!keys) return false;
    for (gchar** key = keys.get(); *key; ++key) {
        if (!written.contains(*key)) return false;
    }
    GCharPtr mime_types(g_key_file_get_string(file.get(), entry_group, "MimeType", nullptr));
    if (!mime_types || !g_str_has_prefix(mime_types.get(), "x-scheme-handler/")) return false;
    GCharPtr exec(g_key_file_get_string(file.get(), entry_group, "Exec", nullptr));
    if (!exec) return false;
    gchar** words = nullptr;
    if (!g_shell_parse_argv(exec.get(), nullptr, &words, nullptr)) return false;
    StrvPtr owned(words);
    if (!words[0] || g_strcmp0(words[1], "%u") != 0 || words[2]) return false;
    const std::filesystem::path program = words[0];
    if (!program.is_absolute()) return false;
    std::error_code error;
    const bool gone = !std::filesystem::exists(program, error) && !error;
    return gone || same_file(program, executable);
}

void remove_if_own(const std::filesystem::path& path, const std::string& executable) {
    if (own_removable_entry(path, executable)) {
        std::error_code error;
        std::filesystem::remove(path, error);  // a file that can't go stays; the desktop copes
    }
}

// The package's entry, as the desktop finds it by its id, when it runs this program and handles
// every scheme; nothing of the user's may stand in its place.
GObjectPtr<GDesktopAppInfo> installed_entry(const AppConfig& config, const std::filesystem::path& user_applications,
                                            const std::string& executable) {
    const std::string id = config.identifier + ".desktop";
    std::error_code error;
    if (std::filesystem::exists(user_applications / id, error)) return nullptr;
    auto info = adopt(g_desktop_app_info_new(id.c_str()));
    if (!info) return nullptr;
    const char* filename = g_desktop_app_info_get_filename(info.get());
    if (!filename) return nullptr;
    bool in_system_folder = false;
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
        if (same_file(std::filesystem::path(*dir) / "applications" / id, filename)) in_system_folder = true;
    }
    if (!in_system_folder) return nullptr;
    GCharPtr exec(g_desktop_app_info_get_string(info.get(), "Exec"));
    auto program = exec ? exec_program(exec.get()) : std::nullopt;
    if (!program || !same_file(*program, executable)) return nullptr;
    const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info.get()));
    for (const std::string& scheme : config.deep_link_schemes) {
        const std::string type = "x-scheme-handler/" + scheme;
        bool listed = false;
        for (const char* const* entry = types; entry && *entry; ++entry) listed = listed || type == *entry;
        if (!listed) return nullptr;
    }
    return info;
}

Result<void> make_default(GAppInfo* info, const AppConfig& config) {
    for (const std::string& scheme : config.deep_link_schemes) {
        const std::string type = "x-scheme-handler/" + scheme;
        ErrorSlot error;
        if (!g_app_info_set_as_default_for_type(info, type.c_str(), error.out())) {
            return std::unexpected("Couldn't make the program the handler of " + scheme + " links: " +
                                   error.message());
        }
    }
    return {};
}

}  // namespace

std::string own_handler_id(const AppConfig& config) { return config.identifier + ".url-handler.desktop"; }

Result<std::string> install_scheme_handler(const AppConfig& config, const std::filesystem::path& user_applications,
                                           const std::string& executable) {
    const auto own_path = user_applications / own_handler_id(config);
    // An entry that an earlier version of this program wrote under the package's id would hide the
    // package's own entry from the desktop, so it goes first.
    remove_if_own(user_applications / (config.identifier + ".desktop"), executable);

    // When the installed package's entry runs this program and lists the schemes, it is the one
    // the desktop should use; an entry of our own beside it would only be a second, stale copy.
    if (auto installed = installed_entry(config, user_applications, executable)) {
        remove_if_own(own_path, executable);
        if (auto made = make_default(G_APP_INFO(installed.get()), config); !made) return std::unexpected(made.error());
        return std::string(g_app_info_get_id(G_APP_INFO(installed.get())));
    }

    // Otherwise (an unpacked or self-built program) the links need an entry of the program's own,
    // hidden from menus, since nothing else tells the desktop how to start it.
    const detail::DesktopEntry entry{
        .name = config.product_name.empty() ? config.identifier : config.product_name,
        .icon = config.identifier,
        .executable = executable,
        .window_class = config.identifier,
        .schemes = config.deep_link_schemes,
        .no_display = true,
    };
    std::error_code fs_error;
    std::filesystem::create_directories(user_applications, fs_error);
    if (fs_error) return std::unexpected("Couldn't create " + user_applications.string() + ": " + fs_error.message());
    // Written whole, so the desktop never reads half an entry.
    if (auto written = write_file_atomically(own_path, detail::desktop_entry_text(entry)); !written) {
        return std::unexpected("Couldn't write " + own_path.string() + ": " + written.error());
    }
    auto info = adopt(g_desktop_app_info_new_from_filename(own_path.c_str()));
    if (!info) return std::unexpected("the desktop entry " + own_path.string() + " can't be read");
    if (auto made = make_default(G_APP_INFO(info.get()), config); !made) return std::unexpected(made.error());
    return own_handler_id(config);
}

}  // namespace shell::gtk
