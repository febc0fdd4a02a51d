// Notifications about downloads, over org.freedesktop.Notifications. Every call is asynchronous:
// the main loop never waits for the desktop.
#include <shell/gtk/dbus/download_notifier.h>

#include <map>
#include <optional>
#include <vector>

#include "gio_util.h"

namespace shell::gtk::dbus {
namespace {

constexpr const char* daemon_name = "org.freedesktop.Notifications";
constexpr const char* daemon_path = "/org/freedesktop/Notifications";
constexpr const char* daemon_interface = "org.freedesktop.Notifications";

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

struct DownloadNotifier::State {
    GObjectPtr<GDBusConnection> connection;
    std::string app_name;
    std::string desktop_entry;
    Opener open;
    guint action_subscription = 0;
    guint closed_subscription = 0;

    // Whether the daemon reads markup in bodies, once it has said so; what waits for the answer.
    std::optional<bool> body_markup;
    bool asking_capabilities = false;
    struct Pending {
        std::string summary;
        std::string body;
        std::string category;
        std::optional<std::filesystem::path> file;
    };
    std::vector<Pending> waiting;

    // The saved files of the notifications shown, by the desktop's id.
    std::map<guint32, std::filesystem::path> shown;

    ~State() {
        if (action_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), action_subscription);
        if (closed_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), closed_subscription);
    }

    // The weak handle that an asynchronous call carries to its answer.
    struct Call {
        std::weak_ptr<State> state;
        std::optional<std::filesystem::path> file;
    };

    void show(std::shared_ptr<State> self, Pending pending) {
        if (!body_markup) {
            waiting.push_back(std::move(pending));
            if (asking_capabilities) return;
            asking_capabilities = true;
            g_dbus_connection_call(connection.get(), daemon_name, daemon_path, daemon_interface, "GetCapabilities",
                                   nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                   &State::on_capabilities, new Call{self, std::nullopt});
            return;
        }
        std::string body = valid_utf8(pending.body);
        if (*body_markup) {
            gchar* escaped = g_markup_escape_text(body.c_str(), gssize(body.size()));
            body = escaped;
            g_free(escaped);
        }
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        if (pending.file) {
            // "default" is a click on the notification itself.
            for (const char* entry : {"default", "Open", open_action, "Open", show_action, "Show in Folder"}) {
                g_variant_builder_add(&actions, "s", entry);
            }
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(pending.category.c_str()));
        const std::string summary = valid_utf8(pending.summary);
        g_dbus_connection_call(connection.get(), daemon_name, daemon_path, daemon_interface, "Notify",
                               g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), 0u, desktop_entry.c_str(),
                                             summary.c_str(), body.c_str(), g_variant_builder_end(&actions),
                                             g_variant_builder_end(&hints), -1),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &State::on_notified,
                               new Call{self, std::move(pending.file)});
    }

    static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw_error = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        ErrorPtr error(raw_error);
        auto state = call->state.lock();
        if (!state) return;
        state->asking_capabilities = false;
        bool markup = false;
        if (reply) {
            GVariantIter* iter = nullptr;
            g_variant_get(reply.get(), "(as)", &iter);
            const char* capability = nullptr;
            while (g_variant_iter_next(iter, "&s", &capability)) {
                if (g_strcmp0(capability, "body-markup") == 0) markup = true;
            }
            g_variant_iter_free(iter);
            state->body_markup = markup;
        } else {
            // No daemon (yet): what waits is sent all the same, as plain text, and the question
            // is asked again next time.
            state->body_markup = false;
        }
        std::vector<Pending> waiting = std::exchange(state->waiting, {});
        for (Pending& pending : waiting) state->show(state, std::move(pending));
        if (!reply) state->body_markup.reset();
    }

    static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw_error = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        ErrorPtr error(raw_error);
        auto state = call->state.lock();
        // A desktop without notifications shows nothing; the file is saved all the same.
        if (!state || !reply || !call->file) return;
        guint32 id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        state->shown[id] = *call->file;
    }

    void show_in_folder(std::shared_ptr<State> self, const std::filesystem::path& file) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", file_uri(file).c_str());
        g_dbus_connection_call(connection.get(), file_manager_name, file_manager_path, file_manager_name, "ShowItems",
                               g_variant_new("(@ass)", g_variant_builder_end(&uris), ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &State::on_shown_in_folder, new Call{self, file});
    }

    static void on_shown_in_folder(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw_error = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        ErrorPtr error(raw_error);
        auto state = call->state.lock();
        // Without a file manager on the bus the folder itself is opened.
        if (!reply && state && state->open) state->open(file_uri(call->file->parent_path()));
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer data) {
        auto& state = *static_cast<std::weak_ptr<State>*>(data);
        auto self = state.lock();
        if (!self) return;
        if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const char* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            auto it = self->shown.find(id);
            if (it == self->shown.end()) return;  // another part of the program's, or another program's
            const std::filesystem::path file = it->second;
            if (g_strcmp0(action, "default") == 0 || g_strcmp0(action, open_action) == 0) {
                if (self->open) self->open(file_uri(file));
            } else if (g_strcmp0(action, show_action) == 0) {
                self->show_in_folder(self, file);
            }
        } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0;
            g_variant_get(parameters, "(uu)", &id, nullptr);
            self->shown.erase(id);
        }
    }
};

Result<DownloadNotifier> DownloadNotifier::create(const AppConfig& config, Opener open) {
    auto connection = session_bus();
    if (!connection) return std::unexpected(connection.error());
    auto state = std::make_shared<State>();
    state->connection = std::move(*connection);
    state->app_name = config.product_name;
    state->desktop_entry = config.identifier;
    state->open = std::move(open);
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
        guint id = g_dbus_connection_signal_subscribe(
            state->connection.get(), daemon_name, daemon_interface, signal, daemon_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, new std::weak_ptr<State>(state),
            [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
        (g_strcmp0(signal, "ActionInvoked") == 0 ? state->action_subscription : state->closed_subscription) = id;
    }
    return DownloadNotifier(std::move(state));
}

DownloadNotifier::DownloadNotifier(std::shared_ptr<State> state) : state_(std::move(state)) {}
DownloadNotifier::DownloadNotifier(DownloadNotifier&&) noexcept = default;
DownloadNotifier& DownloadNotifier::operator=(DownloadNotifier&&) noexcept = default;
DownloadNotifier::~DownloadNotifier() = default;

void DownloadNotifier::finished(const std::filesystem::path& file) const {
    const std::string body = display_name(file) + " \u2014 saved in " + folder_text(file.parent_path());
    state_->show(state_, {"Download finished", body, "transfer.complete", file});
}

void DownloadNotifier::failed(std::string_view name, std::string_view reason) const {
    const std::string body = sentence(std::string(name) + " couldn't be downloaded: " + std::string(reason));
    state_->show(state_, {"Download failed", body, "transfer.error", std::nullopt});
}

}  // namespace shell::gtk::dbus
