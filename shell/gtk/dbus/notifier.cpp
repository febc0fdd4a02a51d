// The notification daemon over org.freedesktop.Notifications, every call asynchronous.
#include <shell/gtk/dbus/notifier.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "../gobject.h"

namespace shell::gtk::dbus {
namespace {

constexpr const char* daemon_name = "org.freedesktop.Notifications";
constexpr const char* daemon_path = "/org/freedesktop/Notifications";
constexpr const char* daemon_interface = "org.freedesktop.Notifications";

// A daemon that couldn't say what it can is not asked again on every notification, only after
// this long (or once another daemon takes its place).
constexpr gint64 capabilities_retry_us = 60 * G_USEC_PER_SEC;

// How many Notify calls are out at a time; the rest wait their turn. The bus refuses a
// connection more calls awaiting answers than its limit, so a page's burst (ten thousand at once)
// would otherwise fail the notifications past it.
constexpr std::size_t max_notify_calls_out = 64;

// Why a call to the daemon got no answer.
struct CallFailure {
    std::string text;
    bool timed_out = false;
};
// The daemon's answer to one call, or why there is none.
using Reply = std::expected<GVariantPtr, CallFailure>;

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
            GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
            GErrorPtr error(raw_error);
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

}  // namespace

struct Notifier::State : std::enable_shared_from_this<Notifier::State> {
    GObjectPtr<GDBusConnection> connection;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};  // ends the calls still out when the notifier goes
    gint call_timeout_ms = 0;
    std::string app_name;
    std::string desktop_entry;  // under the lock, as app_icon (set_identity)
    std::string app_icon;
    guint signal_subscription = 0;
    guint daemon_watch = 0;
    bool daemon_seen = false;  // the watch has seen a daemon on the bus

    std::mutex mutex;         // guards what follows
    std::map<std::uint64_t, std::shared_ptr<const Events>> listeners;
    std::uint64_t next_listener = 1;
    std::set<guint32> shown;  // the daemon's ids of what this notifier sent, until they close
    // The daemon's activation token of a notification's action, which it sends just before the
    // action itself.
    std::map<guint32, std::string> activation_tokens;
    std::optional<bool> body_markup;    // whether the daemon reads markup in bodies, once known
    gint64 capabilities_failed_at = 0;  // monotonic time of the last failed query, 0 if none
    bool asking_capabilities = false;
    std::vector<std::function<void(Result<bool>)>> capability_waiters;
    std::size_t notify_calls_out = 0;
    std::deque<std::pair<GVariantPtr, std::function<void(Reply)>>> notify_calls_waiting;

    ~State() {
        g_cancellable_cancel(cancellable.get());
        // Those still waiting for their turn end as those out do.
        for (auto& [parameters, done] : std::exchange(notify_calls_waiting, {})) {
            done(std::unexpected(CallFailure{"the notifier is gone", false}));
        }
        if (signal_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), signal_subscription);
        if (daemon_watch) g_bus_unwatch_name(daemon_watch);
    }

    void call(const char* method, GVariant* parameters, const GVariantType* reply_type,
              std::function<void(Reply)> done) {
        call_daemon(connection.get(), cancellable.get(), method, parameters, reply_type, call_timeout_ms,
                    std::move(done));
    }

    // A Notify call, now or once fewer than max_notify_calls_out are out.
    void call_notify(GVariant* parameters, std::function<void(Reply)> done) {
        GVariantPtr kept(g_variant_ref_sink(parameters));
        {
            std::lock_guard lock(mutex);
            if (notify_calls_out >= max_notify_calls_out) {
                notify_calls_waiting.emplace_back(std::move(kept), std::move(done));
                return;
            }
            ++notify_calls_out;
        }
        start_notify(std::move(kept), std::move(done));
    }

    void start_notify(GVariantPtr parameters, std::function<void(Reply)> done) {
        std::weak_ptr<State> weak = weak_from_this();
        call("Notify", parameters.get(), G_VARIANT_TYPE("(u)"), [weak, done = std::move(done)](Reply reply) {
            done(std::move(reply));
            auto self = weak.lock();
            if (!self) return;
            std::optional<std::pair<GVariantPtr, std::function<void(Reply)>>> next;
            {
                std::lock_guard lock(self->mutex);
                if (self->notify_calls_waiting.empty()) {
                    --self->notify_calls_out;
                } else {
                    next = std::move(self->notify_calls_waiting.front());
                    self->notify_calls_waiting.pop_front();
                }
            }
            if (next) self->start_notify(std::move(next->first), std::move(next->second));
        });
    }

    // Bodies are plain text; a daemon that reads markup in them gets it escaped. `then` learns
    // whether it does: at once when that is known, or when the daemon has answered.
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

    void send(const DesktopNotification& notification, bool markup, std::function<void(Result<guint32>)> done) {
        std::string body = valid_utf8(notification.body);
        if (markup) {
            gchar* escaped = g_markup_escape_text(body.c_str(), gssize(body.size()));
            body = escaped;
            g_free(escaped);
        }
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        for (const auto& [key, label] : notification.actions) {
            g_variant_builder_add(&actions, "s", valid_utf8(key).c_str());
            g_variant_builder_add(&actions, "s", valid_utf8(label).c_str());
        }
        std::string desktop_entry, app_icon;
        {
            std::lock_guard lock(mutex);
            desktop_entry = this->desktop_entry;
            app_icon = this->app_icon;
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
        if (!notification.category.empty()) {
            g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(notification.category.c_str()));
        }
        if (notification.suppress_sound) {
            g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(true));
        }
        const std::string icon = notification.icon.empty() ? app_icon : valid_utf8(notification.icon);
        const std::string summary = valid_utf8(notification.summary);
        const gint32 expire = notification.persistent ? 0 : -1;

        std::weak_ptr<State> weak = weak_from_this();
        call_notify(
             g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), guint32(notification.replaces), icon.c_str(),
                           summary.c_str(), body.c_str(), g_variant_builder_end(&actions),
                           g_variant_builder_end(&hints), expire),
             [weak, done = std::move(done)](Reply reply) {
                 if (!reply) return done(std::unexpected(reply.error().text));
                 guint32 id = 0;
                 g_variant_get(reply->get(), "(u)", &id);
                 if (auto self = weak.lock()) {
                     std::lock_guard lock(self->mutex);
                     self->shown.insert(id);
                 }
                 done(id);
             });
    }

    // --- the daemon's signals --------------------------------------------------------------
    // Calls `tell` with every listener's events, outside the lock: a listener may go meanwhile.
    template <class Tell>
    void tell_listeners(Tell tell) {
        std::vector<std::shared_ptr<const Events>> listening;
        {
            std::lock_guard lock(mutex);
            for (const auto& [id, events] : listeners) listening.push_back(events);
        }
        for (const auto& events : listening) tell(*events);
    }

    static void activation_token(State& state, GVariant* parameters) {
        guint32 id = 0;
        const char* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        std::lock_guard lock(state.mutex);
        if (state.shown.contains(id)) state.activation_tokens[id] = valid_utf8(token);
    }

    static void action_invoked(State& state, GVariant* parameters) {
        guint32 id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        std::string token;
        {
            std::lock_guard lock(state.mutex);
            auto found = state.activation_tokens.extract(id);
            if (!state.shown.contains(id)) return;  // another program's
            if (found) token = std::move(found.mapped());
        }
        const std::string key = action;
        state.tell_listeners([&](const Events& events) {
            if (events.action) events.action(id, key, token);
        });
    }

    static void notification_closed(State& state, GVariant* parameters) {
        guint32 id = 0;
        g_variant_get(parameters, "(uu)", &id, nullptr);
        {
            std::lock_guard lock(state.mutex);
            state.activation_tokens.erase(id);
            if (!state.shown.erase(id)) return;
        }
        state.tell_listeners([&](const Events& events) {
            if (events.closed) events.closed(id);
        });
    }

    struct Signal {
        std::string_view name;
        const char* type;
        void (*handle)(State& state, GVariant* parameters);
    };
    static constexpr Signal signals[] = {
        {"ActivationToken", "(us)", &activation_token},
        {"ActionInvoked", "(us)", &action_invoked},
        {"NotificationClosed", "(uu)", &notification_closed},
    };

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GVariant* parameters, gpointer self) {
        for (const Signal& signal : signals) {
            if (signal.name == name && g_variant_is_of_type(parameters, G_VARIANT_TYPE(signal.type))) {
                return signal.handle(*static_cast<State*>(self), parameters);
            }
        }
    }

    // What a daemon that went away showed is gone with it; another one may follow, with
    // capabilities of its own.
    static void on_daemon_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->daemon_seen = true;
        std::lock_guard lock(state->mutex);
        state->capabilities_failed_at = 0;  // a daemon that came since is asked
    }
    static void on_daemon_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        {
            std::lock_guard lock(state->mutex);
            state->body_markup.reset();
            state->capabilities_failed_at = 0;
            // The watch's first answer can come after a daemon that started since has shown
            // something: only a daemon that the watch saw can take notifications with it.
            if (!std::exchange(state->daemon_seen, false)) return;
            state->shown.clear();
            state->activation_tokens.clear();
        }
        state->tell_listeners([](const Events& events) {
            if (events.daemon_gone) events.daemon_gone();
        });
    }
};

Result<Notifier> Notifier::create(const AppConfig& config, std::chrono::milliseconds call_timeout) {
    auto connection = session_bus();
    if (!connection) return std::unexpected(connection.error());
    auto state = std::make_shared<State>();
    state->connection = std::move(*connection);
    state->call_timeout_ms = static_cast<gint>(call_timeout.count());
    state->app_name = config.product_name;
    state->desktop_entry = config.identifier;
    state->app_icon = config.identifier;
    // Every signal of the daemon's interface; on_signal picks those of the table.
    state->signal_subscription = g_dbus_connection_signal_subscribe(
        state->connection.get(), daemon_name, daemon_interface, nullptr, daemon_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, state.get(), nullptr);
    state->daemon_watch =
        g_bus_watch_name_on_connection(state->connection.get(), daemon_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &State::on_daemon_appeared, &State::on_daemon_vanished, state.get(), nullptr);
    return Notifier(std::move(state));
}

void Notifier::set_identity(const std::string& desktop_id, const std::string& icon) const {
    std::string entry = desktop_id;
    if (entry.ends_with(".desktop")) entry.resize(entry.size() - std::string_view(".desktop").size());
    std::lock_guard lock(state_->mutex);
    state_->desktop_entry = valid_utf8(entry);
    state_->app_icon = valid_utf8(icon);
}

Notifier::Listening Notifier::listen(Events events) const {
    Listening listening;
    std::lock_guard lock(state_->mutex);
    listening.id_ = state_->next_listener++;
    listening.notifier_ = state_;
    state_->listeners.emplace(listening.id_, std::make_shared<const Events>(std::move(events)));
    return listening;
}

Notifier::Listening& Notifier::Listening::operator=(Listening&& other) noexcept {
    if (this != &other) {
        Listening gone(std::move(*this));
        notifier_ = std::move(other.notifier_);
        id_ = other.id_;
    }
    return *this;
}

Notifier::Listening::~Listening() {
    if (auto state = notifier_.lock()) {
        std::lock_guard lock(state->mutex);
        state->listeners.erase(id_);
    }
}

void Notifier::notify(DesktopNotification notification, std::function<void(Result<std::uint32_t>)> done) const {
    std::weak_ptr<State> weak = state_;
    state_->with_body_markup(
        [weak, notification = std::move(notification), done = std::move(done)](Result<bool> markup) mutable {
            if (!markup) return done(std::unexpected(markup.error()));
            auto self = weak.lock();
            if (!self) return done(std::unexpected(std::string("the notifier is gone")));
            self->send(notification, *markup, std::move(done));
        });
}

void Notifier::close(std::uint32_t id) const {
    // Sent without waiting for an answer, which says nothing: the daemon's NotificationClosed
    // does. A flood whose oldest notifications close as new ones come (the pages' notifications
    // are bounded per window) then takes no more of the bus's room for pending answers than
    // its notifications do.
    GDBusMessage* message = g_dbus_message_new_method_call(daemon_name, daemon_path, daemon_interface,
                                                           "CloseNotification");
    g_dbus_message_set_body(message, g_variant_new("(u)", guint32(id)));
    g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    (void)g_dbus_connection_send_message(state_->connection.get(), message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                         nullptr);
    g_object_unref(message);
}

}  // namespace shell::gtk::dbus
