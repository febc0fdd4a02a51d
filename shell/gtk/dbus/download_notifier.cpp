// Notifications about downloads, through the notifier (notifier.h). Every call is asynchronous:
// the main loop never waits for the desktop.
#include <shell/gtk/dbus/download_notifier.h>

#include <fstream>
#include <map>
#include <optional>

#include <shell/util/downloads.h>

#include "../gobject.h"
#include <shell/gtk/dbus/notifier.h>

namespace shell::gtk::dbus {
namespace {

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";

constexpr const char* open_action = "open";
constexpr const char* show_action = "show-in-folder";

std::string file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

// How the notification names a folder: by its own name, the home folder as such.
std::string folder_text(const std::filesystem::path& folder) {
    if (folder == std::filesystem::path(g_get_home_dir())) return "your home folder";
    gchar* name = g_filename_display_basename(folder.c_str());
    std::string text = name ? name : folder.string();
    g_free(name);
    return text;
}

std::string display_name(const std::filesystem::path& file) {
    gchar* name = g_filename_display_basename(file.c_str());
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

// Whether the desktop's default program for the file would run what came with it.
bool runs_code(const std::filesystem::path& file) {
    std::string first_bytes(512, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(first_bytes.data(), static_cast<std::streamsize>(first_bytes.size()));
    first_bytes.resize(in ? first_bytes.size() : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (download_runs_code(file.filename().string(), first_bytes)) return true;
    if (g_file_test(file.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return true;
    // What the desktop takes the file for, which decides the program it is handed to.
    gchar* type = g_content_type_guess(file.c_str(), reinterpret_cast<const guchar*>(first_bytes.data()),
                                       first_bytes.size(), nullptr);
    bool program = false;
    for (const char* kind : {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
                             "application/x-desktop", "application/x-java-archive", "application/x-ms-dos-executable",
                             "application/x-msi", "application/vnd.debian.binary-package", "application/x-rpm",
                             "application/x-perl", "text/x-python", "application/x-ruby"}) {
        if (type && g_content_type_is_a(type, kind)) program = true;
    }
    g_free(type);
    return program;
}

std::string sentence(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

}  // namespace

struct DownloadNotifier::State : std::enable_shared_from_this<DownloadNotifier::State> {
    GObjectPtr<GDBusConnection> connection;
    std::optional<Notifier> notifier;
    Notifier::Listening listening;
    Opener open;
    WindowShower show_window;
    struct Saved {
        std::filesystem::path file;
        std::string window_label;  // of the window the download came from
    };
    // The saved files of the notifications shown, by the desktop's id.
    std::map<std::uint32_t, Saved> shown;

    // A desktop without notifications shows nothing; the file is saved all the same.
    void show(DesktopNotification notification, std::optional<Saved> saved) {
        std::weak_ptr<State> weak = weak_from_this();
        notifier->notify(std::move(notification), [weak, saved = std::move(saved)](Result<std::uint32_t> id) {
            auto self = weak.lock();
            if (self && id && saved) self->shown[*id] = *saved;
        });
    }

    void action(std::uint32_t id, const std::string& action, const std::string& activation_token) {
        auto it = shown.find(id);
        if (it == shown.end()) return;  // a failure's notice
        const Saved saved = it->second;
        if (action == "default") {
            // A click on the notice is no ask to open the file: the window comes forward.
            if (show_window) show_window(saved.window_label, activation_token);
        } else if (action == open_action) {
            if (runs_code(saved.file)) {
                show_in_folder(saved.file);
            } else if (open) {
                open(file_uri(saved.file));
            }
        } else if (action == show_action) {
            show_in_folder(saved.file);
        }
    }

    // The desktop's file manager shows the file; without one on the bus the folder is opened.
    void show_in_folder(const std::filesystem::path& file) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", file_uri(file).c_str());
        struct Call {
            std::weak_ptr<State> state;
            std::filesystem::path file;
        };
        g_dbus_connection_call(
            connection.get(), file_manager_name, file_manager_path, file_manager_name, "ShowItems",
            g_variant_new("(@ass)", g_variant_builder_end(&uris), ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                GError* raw_error = nullptr;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
                GErrorPtr error(raw_error);
                auto state = call->state.lock();
                if (!reply && state && state->open) state->open(file_uri(call->file.parent_path()));
            },
            new Call{weak_from_this(), file});
    }
};

Result<DownloadNotifier> DownloadNotifier::create(const AppConfig& config, Opener open, WindowShower show_window) {
    auto notifier = Notifier::create(config);
    if (!notifier) return std::unexpected(notifier.error());
    return create(std::move(*notifier), std::move(open), std::move(show_window));
}

Result<DownloadNotifier> DownloadNotifier::create(Notifier notifier, Opener open, WindowShower show_window) {
    auto connection = session_bus();
    if (!connection) return std::unexpected(connection.error());
    auto state = std::make_shared<State>();
    state->connection = std::move(*connection);
    state->open = std::move(open);
    state->show_window = std::move(show_window);
    state->notifier = std::move(notifier);
    std::weak_ptr<State> weak = state;
    state->listening = state->notifier->listen({
        .action = [weak](std::uint32_t id, const std::string& action, const std::string& token) {
            if (auto self = weak.lock()) self->action(id, action, token);
        },
        .closed = [weak](std::uint32_t id) { if (auto self = weak.lock()) self->shown.erase(id); },
        .daemon_gone = [weak] { if (auto self = weak.lock()) self->shown.clear(); },
    });
    return DownloadNotifier(std::move(state));
}

void DownloadNotifier::finished(const std::filesystem::path& file, const std::string& window_label) const {
    const std::string body = display_name(file) + " \u2014 saved in " + folder_text(file.parent_path());
    state_->show({.summary = "Download finished",
                  .body = body,
                  // "default" is a click on the notification itself.
                  .actions = {{"default", "Show"}, {open_action, "Open"}, {show_action, "Show in Folder"}},
                  .category = "transfer.complete"},
                 State::Saved{file, window_label});
}

void DownloadNotifier::failed(std::string_view name, std::string_view reason) const {
    const std::string body = sentence(std::string(name) + " couldn't be downloaded: " + std::string(reason));
    state_->show({.summary = "Download failed", .body = body, .category = "transfer.error"}, std::nullopt);
}

}  // namespace shell::gtk::dbus
