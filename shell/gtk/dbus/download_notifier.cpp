// Notifications about downloads, through the notifier (notifier.h). Every call is asynchronous:
// the main loop never waits for the desktop.
#include <shell/gtk/dbus/download_notifier.h>

#include <map>
#include <optional>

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
    // The saved files of the notifications shown, by the desktop's id.
    std::map<std::uint32_t, std::filesystem::path> shown;

    // A desktop without notifications shows nothing; the file is saved all the same.
    void show(DesktopNotification notification, std::optional<std::filesystem::path> file) {
        std::weak_ptr<State> weak = weak_from_this();
        notifier->notify(std::move(notification), [weak, file = std::move(file)](Result<std::uint32_t> id) {
            auto self = weak.lock();
            if (self && id && file) self->shown[*id] = *file;
        });
    }

    void action(std::uint32_t id, const std::string& action) {
        auto it = shown.find(id);
        if (it == shown.end()) return;  // a failure's notice
        const std::filesystem::path file = it->second;
        if (action == "default" || action == open_action) {
            if (open) open(file_uri(file));
        } else if (action == show_action) {
            show_in_folder(file);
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

Result<DownloadNotifier> DownloadNotifier::create(const AppConfig& config, Opener open) {
    auto notifier = Notifier::create(config);
    if (!notifier) return std::unexpected(notifier.error());
    return create(std::move(*notifier), std::move(open));
}

Result<DownloadNotifier> DownloadNotifier::create(Notifier notifier, Opener open) {
    auto connection = session_bus();
    if (!connection) return std::unexpected(connection.error());
    auto state = std::make_shared<State>();
    state->connection = std::move(*connection);
    state->open = std::move(open);
    state->notifier = std::move(notifier);
    std::weak_ptr<State> weak = state;
    state->listening = state->notifier->listen({
        .action = [weak](std::uint32_t id, const std::string& action,
                         const std::string&) { if (auto self = weak.lock()) self->action(id, action); },
        .closed = [weak](std::uint32_t id) { if (auto self = weak.lock()) self->shown.erase(id); },
        .daemon_gone = [weak] { if (auto self = weak.lock()) self->shown.clear(); },
    });
    return DownloadNotifier(std::move(state));
}

void DownloadNotifier::finished(const std::filesystem::path& file) const {
    const std::string body = display_name(file) + " \u2014 saved in " + folder_text(file.parent_path());
    state_->show({.summary = "Download finished",
                  .body = body,
                  // "default" is a click on the notification itself.
                  .actions = {{"default", "Open"}, {open_action, "Open"}, {show_action, "Show in Folder"}},
                  .category = "transfer.complete"},
                 file);
}

void DownloadNotifier::failed(std::string_view name, std::string_view reason) const {
    const std::string body = sentence(std::string(name) + " couldn't be downloaded: " + std::string(reason));
    state_->show({.summary = "Download failed", .body = body, .category = "transfer.error"}, std::nullopt);
}

}  // namespace shell::gtk::dbus
