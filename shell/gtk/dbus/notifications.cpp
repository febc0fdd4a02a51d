// Desktop notifications over org.freedesktop.Notifications, as the notification service's
// commands.
#include <shell/gtk/dbus/desktop_services.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "gio_util.h"

namespace shell::gtk::dbus {
namespace {

constexpr const char* daemon_name = "org.freedesktop.Notifications";
constexpr const char* daemon_path = "/org/freedesktop/Notifications";
constexpr const char* daemon_interface = "org.freedesktop.Notifications";

// A desktop that couldn't say what it can is not asked again on every notification, only after
// this long (or once another daemon takes its place).
constexpr gint64 capabilities_retry_us = 60 * G_USEC_PER_SEC;

// Why a call to the desktop got no answer.
struct CallFailure {
    std::string text;
    bool timed_out = false;
};
// The desktop's answer to one call, or why there is none.
using Reply = std::expected<VariantPtr, CallFailure>;

// Calls a method of the daemon without waiting for it: `done` gets the answer on the thread
// that runs the main loop, when it arrives or when the time limit passes.
void call_daemon(GDBusConnection* connection, GCancellable* cancellable, const char* method, GVariant* parameters,
                 const GVariantType* reply_type, gint timeout_ms, std::function<void(Reply)> done) {
    auto* pending = new std::function<void(Reply)>(std::move(done));
    g_dbus_connection_call(
        connection, daemon_name, daemon_path, daemon_interface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Reply)>> done(static_cast<std::function<void(Reply)>*>(data));
            GError* raw_error = nullptr;
            VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
            ErrorPtr error(raw_error);
            if (reply) {
                (*done)(std::move(reply));
            } else if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
                (*done)(std::unexpected(CallFailure{"the desktop's notification service didn't answer in time", true}));
            } else {
                (*done)(std::unexpected(CallFailure{error_text(error.get()), false}));
            }
        },
        pending);
}

struct NotificationOptions {
    std::string title;
    std::string body;
    std::string icon;
    std::string tag;
    std::optional<std::int64_t> id;
    bool silent = false;
    bool require_interaction = false;
};

// One notification that the desktop shows.
struct Shown {
    std::int64_t id = 0;
    guint32 desktop_id = 0;
    std::string window_label;
    std::string origin;
    NotificationOptions options;
};

Result<NotificationOptions> decode_options(std::string_view command, const Json& options) {
    auto invalid = [&](std::string_view reason) {
        return std::unexpected(invalid_argument_message(command, "options", reason));
    };
    if (!options.is_object()) return invalid("expected an object with at least a `title`");
    NotificationOptions decoded;
    auto text = [&](const char* key, std::string& out, bool required) -> bool {
        auto it = options.find(key);
        if (it == options.end() || it->is_null()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    auto flag = [&](const char* key, bool& out) -> bool {
        auto it = options.find(key);
        if (it == options.end() || it->is_null()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    if (!text("title", decoded.title, true)) return invalid("`title` must be a text");
    if (!text("body", decoded.body, false)) return invalid("`body` must be a text");
    if (!text("icon", decoded.icon, false)) return invalid("`icon` must be a text");
    if (!text("tag", decoded.tag, false)) return invalid("`tag` must be a text");
    if (!flag("silent", decoded.silent)) return invalid("`silent` must be true or false");
    if (!flag("requireInteraction", decoded.require_interaction)) {
        return invalid("`requireInteraction` must be true or false");
    }
    if (auto it = options.find("id"); it != options.end() && !it->is_null()) {
        if (!it->is_number_integer()) return invalid("`id` must be a whole number");
        const bool fits = it->is_number_unsigned()
                              ? it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                              : it->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                    it->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (!fits) return invalid("`id` must fit in 32 bits");
        decoded.id = it->get<std::int64_t>();
    }
    return decoded;
}

// The ids of a cancel or remove_active list: integers, or objects with an integer `id`.
Result<std::vector<std::int64_t>> decode_ids(std::string_view command, const Json& args) {
    auto it = args.find("notifications");
    if (it == args.end() || !it->is_array()) {
        return std::unexpected(invalid_argument_message(command, "notifications", "expected a list of ids"));
    }
    std::vector<std::int64_t> ids;
    for (const Json& entry : *it) {
        const Json* id = &entry;
        if (entry.is_object()) {
            auto found = entry.find("id");
            if (found == entry.end()) {
                return std::unexpected(invalid_argument_message(command, "notifications", "an entry has no `id`"));
            }
            id = &*found;
        }
        if (!id->is_number_integer() ||
            (id->is_number_unsigned() &&
             id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
            return std::unexpected(invalid_argument_message(command, "notifications", "ids must be whole numbers"));
        }
        ids.push_back(id->get<std::int64_t>());
    }
    return ids;
}

// Only an icon theme name goes to the desktop: an address would have to be fetched first, and a
// local file named by a page is not the page's to show.
bool is_icon_name(std::string_view icon) {
    return !icon.empty() && icon.find(':') == std::string_view::npos && icon.find('/') == std::string_view::npos;
}

}  // namespace

struct NotificationService::State : std::enable_shared_from_this<NotificationService::State> {
    GObjectPtr<GDBusConnection> connection;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};  // ends the calls still out when the service goes
    gint call_timeout_ms = 0;
    std::string app_name;
    std::string desktop_entry;
    NotificationEventHandler on_event;
    guint closed_subscription = 0;
    guint action_subscription = 0;
    guint token_subscription = 0;
    guint daemon_watch = 0;
    bool daemon_seen = false;  // the watch has seen a daemon on the bus

    std::mutex mutex;          // guards what follows
    std::vector<Shown> shown;  // oldest first
    std::int64_t next_id = 1;
    std::optional<bool> body_markup;  // whether the desktop reads markup in bodies, once known
    // The desktop's activation token of a notification's action, which it sends just before the
    // action itself: the window that comes forward on a click presents it.
    std::map<guint32, std::string> activation_tokens;
    gint64 capabilities_failed_at = 0;  // monotonic time of the last failed query, 0 if none
    bool asking_capabilities = false;
    std::vector<std::function<void(Result<bool>)>> capability_waiters;

    ~State() {
        g_cancellable_cancel(cancellable.get());
        if (closed_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), closed_subscription);
        if (action_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), action_subscription);
        if (token_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), token_subscription);
        if (daemon_watch) g_bus_unwatch_name(daemon_watch);
    }

    void call(const char* method, GVariant* parameters, const GVariantType* reply_type,
              std::function<void(Reply)> done) {
        call_daemon(connection.get(), cancellable.get(), method, parameters, reply_type, call_timeout_ms,
                    std::move(done));
    }

    // Bodies are plain text; a desktop that reads markup in them gets it escaped. `then` learns
    // whether it does: at once when that is known, or when the desktop has answered. One query
    // is out at a time; a desktop that can't answer it counts as reading no markup for a while,
    // and one that doesn't answer in time fails the notifications that waited for it.
    void with_body_markup(std::function<void(Result<bool>)> then) {
        {
            std::unique_lock lock(mutex);
            std::optional<bool> known = body_markup;
            if (!known && capabilities_failed_at != 0 &&
                g_get_monotonic_time() - capabilities_failed_at < capabilities_retry_us) {
                known = false;
            }
            if (known) {
                lock.unlock();
                then(*known);
                return;
            }
            capability_waiters.push_back(std::move(then));
            if (std::exchange(asking_capabilities, true)) return;
        }
        std::weak_ptr<State> weak = weak_from_this();
        call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), [weak](Reply reply) {
            auto self = weak.lock();
            if (!self) return;
            Result<bool> markup = false;
            if (reply) {
                GVariantIter* iter = nullptr;
                g_variant_get(reply->get(), "(as)", &iter);
                const char* capability = nullptr;
                bool found = false;
                while (g_variant_iter_next(iter, "&s", &capability)) {
                    if (g_strcmp0(capability, "body-markup") == 0) found = true;
                }
                g_variant_iter_free(iter);
                markup = found;
            } else if (reply.error().timed_out) {
                markup = std::unexpected(reply.error().text);
            }
            std::vector<std::function<void(Result<bool>)>> waiting;
            {
                std::lock_guard lock(self->mutex);
                self->asking_capabilities = false;
                if (reply) {
                    self->body_markup = *markup;
                } else {
                    self->capabilities_failed_at = g_get_monotonic_time();
                }
                waiting.swap(self->capability_waiters);
            }
            for (auto& then : waiting) then(markup);
        });
    }

    // Shows one notification; `done` gets its id once the desktop has taken it, or the failure.
    void notify(const Invoke& invoke, const NotificationOptions& options, std::function<void(Result<Json>)> done) {
        std::weak_ptr<State> weak = weak_from_this();
        with_body_markup([weak, invoke, options, done = std::move(done)](Result<bool> markup) mutable {
            if (!markup) {
                done(std::unexpected("Couldn't show the notification: " + markup.error()));
                return;
            }
            auto self = weak.lock();
            if (!self) {
                done(std::unexpected(std::string("Notifications aren't available any more.")));
                return;
            }
            self->send_notification(invoke, options, *markup, std::move(done));
        });
    }

    // Shows the notifications one after the other, from `index` on; `done` gets all their ids, or
    // the first failure.
    void notify_each(const Invoke& invoke, std::shared_ptr<const std::vector<NotificationOptions>> list,
                     std::size_t index, Json ids, std::function<void(Result<Json>)> done) {
        if (index == list->size()) {
            done(std::move(ids));
            return;
        }
        std::weak_ptr<State> weak = weak_from_this();
        notify(invoke, (*list)[index],
               [weak, invoke, list, index, ids = std::move(ids), done = std::move(done)](Result<Json> id) mutable {
                   if (!id) return done(std::unexpected(id.error()));
                   auto self = weak.lock();
                   if (!self) return done(std::unexpected(std::string("Notifications aren't available any more.")));
                   ids.push_back(std::move(*id));
                   self->notify_each(invoke, std::move(list), index + 1, std::move(ids), std::move(done));
               });
    }

    void send_notification(const Invoke& invoke, const NotificationOptions& options, bool markup,
                           std::function<void(Result<Json>)> done) {
        guint32 replaces = 0;
        std::int64_t id = 0;
        {
            std::lock_guard lock(mutex);
            // The same id, or the same tag, for the same origin replaces the one shown.
            auto same = std::find_if(shown.begin(), shown.end(), [&](const Shown& entry) {
                return entry.origin == invoke.origin && ((options.id && entry.id == *options.id) ||
                                                         (!options.tag.empty() && entry.options.tag == options.tag));
            });
            if (same != shown.end()) replaces = same->desktop_id;
            if (options.id) {
                id = *options.id;
            } else {
                while (
                    std::any_of(shown.begin(), shown.end(), [&](const Shown& entry) { return entry.id == next_id; })) {
                    ++next_id;
                }
                id = next_id++;
            }
        }

        std::string body = valid_utf8(options.body);
        if (markup) {
            gchar* escaped = g_markup_escape_text(body.c_str(), gssize(body.size()));
            body = escaped;
            g_free(escaped);
        }
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // "default" is the action of a click on the notification itself.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
        if (options.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(true));
        const std::string icon = is_icon_name(options.icon) ? valid_utf8(options.icon) : desktop_entry;
        const std::string title = valid_utf8(options.title);
        const gint32 expire = options.require_interaction ? 0 : -1;

        std::weak_ptr<State> weak = weak_from_this();
        call("Notify",
             g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), replaces, icon.c_str(), title.c_str(), body.c_str(),
                           g_variant_builder_end(&actions), g_variant_builder_end(&hints), expire),
             G_VARIANT_TYPE("(u)"),
             [weak, id, replaces, invoke, options, done = std::move(done)](Reply reply) {
                 if (!reply) {
                     done(std::unexpected("Couldn't show the notification: " + reply.error().text));
                     return;
                 }
                 auto self = weak.lock();
                 if (!self) {
                     done(std::unexpected(std::string("Notifications aren't available any more.")));
                     return;
                 }
                 guint32 desktop_id = 0;
                 g_variant_get(reply->get(), "(u)", &desktop_id);
                 {
                     std::lock_guard lock(self->mutex);
                     std::erase_if(self->shown, [&](const Shown& entry) {
                         return (entry.origin == invoke.origin && entry.id == id) || entry.desktop_id == desktop_id ||
                                (replaces && entry.desktop_id == replaces);
                     });
                     self->shown.push_back(Shown{.id = id,
                                                 .desktop_id = desktop_id,
                                                 .window_label = invoke.window_label,
                                                 .origin = invoke.origin,
                                                 .options = options});
                 }
                 done(Json(id));
             });
    }

    Result<Json> close(const Invoke& invoke, const std::vector<std::int64_t>& ids) {
        std::vector<guint32> closing;
        {
            std::lock_guard lock(mutex);
            std::erase_if(shown, [&](const Shown& entry) {
                const bool match =
                    entry.origin == invoke.origin && std::find(ids.begin(), ids.end(), entry.id) != ids.end();
                if (match) closing.push_back(entry.desktop_id);
                return match;
            });
        }
        // A notification that the desktop has already let go answers with an error; it is gone
        // either way.
        for (guint32 desktop_id : closing) call("CloseNotification", g_variant_new("(u)", desktop_id), nullptr, [](Reply) {});
        return Json(nullptr);
    }

    Json active(const Invoke& invoke) {
        std::lock_guard lock(mutex);
        Json list = Json::array();
        for (const Shown& entry : shown) {
            if (entry.origin != invoke.origin) continue;
            Json item = {{"id", entry.id}, {"title", entry.options.title}, {"body", entry.options.body}};
            if (!entry.options.tag.empty()) item["tag"] = entry.options.tag;
            if (!entry.options.icon.empty()) item["icon"] = entry.options.icon;
            list.push_back(std::move(item));
        }
        return list;
    }

    // The desktop's signals: a click on a notification (its "default" action) and its close.
    void desktop_signal(const char* signal, GVariant* parameters) {
        std::optional<NotificationEvent> event;
        if (g_strcmp0(signal, "ActivationToken") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 desktop_id = 0;
            const char* token = nullptr;
            g_variant_get(parameters, "(u&s)", &desktop_id, &token);
            std::lock_guard lock(mutex);
            if (std::any_of(shown.begin(), shown.end(), [&](const Shown& entry) { return entry.desktop_id == desktop_id; })) {
                activation_tokens[desktop_id] = valid_utf8(token);
            }
            return;
        }
        if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 desktop_id = 0;
            const char* action = nullptr;
            g_variant_get(parameters, "(u&s)", &desktop_id, &action);
            std::lock_guard lock(mutex);
            auto token = activation_tokens.extract(desktop_id);
            if (g_strcmp0(action, "default") != 0) return;
            for (const Shown& entry : shown) {
                if (entry.desktop_id == desktop_id) {
                    event = NotificationEvent{NotificationEvent::Kind::Click, entry.window_label, entry.id,
                                              token ? std::move(token.mapped()) : std::string()};
                }
            }
        } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 desktop_id = 0;
            g_variant_get(parameters, "(uu)", &desktop_id, nullptr);
            std::lock_guard lock(mutex);
            activation_tokens.erase(desktop_id);
            // Those that the program closed itself are no longer listed: their pages know.
            std::erase_if(shown, [&](const Shown& entry) {
                if (entry.desktop_id != desktop_id) return false;
                event = NotificationEvent{NotificationEvent::Kind::Close, entry.window_label, entry.id};
                return true;
            });
        }
        if (event && on_event) on_event(*event);
    }

    // What a daemon that went away showed is gone with it; another one may follow, with
    // capabilities of its own.
    static void on_daemon_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<State*>(self)->daemon_seen = true;
        std::lock_guard lock(static_cast<State*>(self)->mutex);
        static_cast<State*>(self)->capabilities_failed_at = 0;  // a daemon that came since is asked
    }
    static void on_daemon_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        std::vector<NotificationEvent> closed;
        {
            std::lock_guard lock(state->mutex);
            state->body_markup.reset();
            state->capabilities_failed_at = 0;
            // The watch's first answer can come after a daemon that started since has shown
            // something: only a daemon that the watch saw can take notifications with it.
            if (!std::exchange(state->daemon_seen, false)) return;
            for (const Shown& entry : state->shown) {
                closed.push_back({NotificationEvent::Kind::Close, entry.window_label, entry.id});
            }
            state->shown.clear();
            state->activation_tokens.clear();
        }
        if (state->on_event) {
            for (const NotificationEvent& event : closed) state->on_event(event);
        }
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer self) {
        static_cast<State*>(self)->desktop_signal(signal, parameters);
    }
};

Result<NotificationService> NotificationService::create(const AppConfig& config, NotificationEventHandler on_event,
                                                        std::chrono::milliseconds call_timeout) {
    auto connection = session_bus();
    if (!connection) return std::unexpected(connection.error());
    auto state = std::make_shared<State>();
    state->connection = std::move(*connection);
    state->call_timeout_ms = static_cast<gint>(call_timeout.count());
    state->app_name = config.product_name;
    state->desktop_entry = config.identifier;
    state->on_event = std::move(on_event);
    for (const char* signal : {"NotificationClosed", "ActionInvoked"}) {
        guint id = g_dbus_connection_signal_subscribe(state->connection.get(), daemon_name, daemon_interface, signal,
                                                      daemon_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal,
                                                      state.get(), nullptr);
        (g_strcmp0(signal, "ActionInvoked") == 0 ? state->action_subscription : state->closed_subscription) = id;
    }
    state->token_subscription = g_dbus_connection_signal_subscribe(
        state->connection.get(), daemon_name, daemon_interface, "ActivationToken", daemon_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, state.get(), nullptr);
    state->daemon_watch =
        g_bus_watch_name_on_connection(state->connection.get(), daemon_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &State::on_daemon_appeared, &State::on_daemon_vanished, state.get(), nullptr);
    return NotificationService(std::move(state));
}

NotificationService::NotificationService(std::shared_ptr<State> state) : state_(std::move(state)) {}
NotificationService::NotificationService(NotificationService&&) noexcept = default;
NotificationService& NotificationService::operator=(NotificationService&&) noexcept = default;
NotificationService::~NotificationService() = default;

std::vector<NamedDeferredCommand> NotificationService::commands() const {
    std::weak_ptr<State> weak = state_;
    using detail::Responder;
    // A command of the service: `run` gets the live state, or the command fails once it's gone.
    // Those that speak to the desktop answer when it has answered.
    auto command = [weak](std::string name, auto run) -> NamedDeferredCommand {
        return {name, [weak, name, run](AppHandle&, const Invoke& invoke, Responder respond) {
                    auto state = weak.lock();
                    if (!state) {
                        respond(std::unexpected(std::string("Notifications aren't available any more.")));
                        return;
                    }
                    run(*state, name, invoke, std::move(respond));
                }};
    };
    // A command that this desktop has nothing to do for answers `answer`.
    auto fixed = [](std::string name, Json answer) -> NamedDeferredCommand {
        return {std::move(name), [answer](AppHandle&, const Invoke&, Responder respond) { respond(answer); }};
    };
    auto show = [](State& state, std::string_view name, const Invoke& invoke, Responder respond) {
        auto options = decode_options(name, invoke.args.is_object() ? invoke.args.value("options", Json()) : Json());
        if (!options) return respond(std::unexpected(options.error()));
        state.notify(invoke, *options, std::move(respond));
    };
    auto close = [](State& state, std::string_view name, const Invoke& invoke, Responder respond) {
        auto ids = decode_ids(name, invoke.args);
        if (!ids) return respond(std::unexpected(ids.error()));
        respond(state.close(invoke, *ids));
    };
    auto batch = [](State& state, std::string_view name, const Invoke& invoke, Responder respond) {
        auto list = invoke.args.find("notifications");
        if (list == invoke.args.end() || !list->is_array()) {
            return respond(std::unexpected(
                invalid_argument_message(name, "notifications", "expected a list of notification options")));
        }
        std::vector<NotificationOptions> decoded;
        for (const Json& options : *list) {
            auto one = decode_options(name, options);
            if (!one) return respond(std::unexpected(one.error()));
            decoded.push_back(std::move(*one));
        }
        state.notify_each(invoke, std::make_shared<const std::vector<NotificationOptions>>(std::move(decoded)), 0,
                          Json::array(), std::move(respond));
    };
    auto active = [](State& state, std::string_view, const Invoke& invoke, Responder respond) {
        respond(state.active(invoke));
    };

    return {
        command("notification:batch", batch),
        command("notification:cancel", close),
        fixed("notification:check_permissions", Json{{"display", "granted"}}),
        fixed("notification:create_channel", nullptr),
        fixed("notification:delete_channel", nullptr),
        command("notification:get_active", active),
        fixed("notification:get_pending", Json::array()),
        fixed("notification:is_permission_granted", true),
        fixed("notification:list_channels", Json::array()),
        command("notification:notify", show),
        fixed("notification:permission_state", "granted"),
        fixed("notification:register_action_types", nullptr),
        fixed("notification:register_listener", nullptr),
        command("notification:remove_active", close),
        fixed("notification:request_permission", "granted"),
        command("notification:show", show),
    };
}

std::string notification_event_script(const NotificationEvent& event) {
    const char* kind = event.kind == NotificationEvent::Kind::Click ? "click" : "close";
    return "window.__SHELL_NOTIFICATIONS__&&window.__SHELL_NOTIFICATIONS__.dispatch(" + std::to_string(event.id) +
           ",\"" + kind + "\");";
}

}  // namespace shell::gtk::dbus
