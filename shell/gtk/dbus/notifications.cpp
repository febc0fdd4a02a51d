// Desktop notifications for pages, as the notification service's commands, shown through the
// program's notifier (notifier.h).
#include <shell/gtk/dbus/desktop_services.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <shell/gtk/dbus/notifier.h>

namespace shell::gtk::dbus {
namespace {

// Serves the pages' notification commands and keeps a list of what the desktop shows for them. A
// command's arguments are decoded into options, the notifier sends them, and only when the daemon
// has answered is the notification listed and the page given its id. The daemon's signals come
// back through the listener, are matched to the list by the daemon's id and leave as events with
// the page's own id. Pages are told apart by origin. The list and the id counter sit behind one
// mutex, which is released before the notifier, the event handler or a command's answer is called.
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
    std::uint32_t desktop_id = 0;
    std::string window_label;
    std::string origin;
    NotificationOptions options;
};

// Checks each known key in turn and stops at the first bad one, so the page hears of one fault at
// a time. Unknown keys are not looked at.
Result<NotificationOptions> decode_options(std::string_view command, const Json& options) {
    auto invalid = [&](std::string_view reason) {
        return std::unexpected(invalid_argument_message(command, "options", reason));
    };
    if (!options.is_object()) return invalid("expected an object with at least a `title`");
    NotificationOptions decoded;
    auto text = [&](const char* key, std::string& out, bool required) -> bool {
        auto it = options.find(key);
        // Null counts as absent: fine for an optional key, which keeps its empty default, but a
        // failure for `title`. An empty title is still a text and passes.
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
        // The number is compared in the type it is stored in, so that a huge unsigned value can't
        // wrap into range. 2147483647 and -2147483648 pass; 2147483648 fails.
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
        // Ids may use all 64 bits here, unlike the `id` option, since the service's own counter is
        // 64 bits wide. Only unsigned values that a signed id can't hold are refused.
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
    // "mail-unread" passes; "icons/mail.png" and anything with a scheme do not. The caller then
    // sends an empty icon, for which the notifier uses the program's own.
    return !icon.empty() && icon.find(':') == std::string_view::npos && icon.find('/') == std::string_view::npos;
}

}  // namespace

// What the service and its callbacks share. Callbacks that outlast a call hold it weakly, so an
// answer or signal that arrives after the service is gone finds nothing to change.
struct NotificationService::State : std::enable_shared_from_this<NotificationService::State> {
    // Optional because a Notifier has no default constructor; `create` fills it in before the
    // state is handed out, and the methods use it unchecked.
    std::optional<Notifier> notifier;
    Notifier::Listening listening;
    // May be empty, so it is tested before each call. It is called without the mutex, which is not
    // recursive: a handler that calls back into the service would otherwise deadlock.
    NotificationEventHandler on_event;

    std::mutex mutex;          // guards what follows
    std::vector<Shown> shown;  // oldest first
    std::int64_t next_id = 1;

    // Shows one notification; `done` gets its id once the desktop has taken it, or the failure.
    void notify(const Invoke& invoke, const NotificationOptions& options, std::function<void(Result<Json>)> done) {
        // Zero means that nothing is replaced.
        std::uint32_t replaces = 0;
        std::int64_t id = 0;
        {
            std::lock_guard lock(mutex);
            // The same id, or the same tag, for the same origin replaces the one shown.
            auto same = std::find_if(shown.begin(), shown.end(), [&](const Shown& entry) {
                return entry.origin == invoke.origin && ((options.id && entry.id == *options.id) ||
                                                         (!options.tag.empty() && entry.options.tag == options.tag));
            });
            // The daemon's id, not the page's, is what the daemon needs to put the new
            // notification in the old one's place.
            if (same != shown.end()) replaces = same->desktop_id;
            if (options.id) {
                id = *options.id;
            } else {
                // Pages may pick ids themselves, so the counter steps over those in the list,
                // whatever their origin. With 1 and 2 shown and the counter at 1, the new id is 3
                // and the counter moves on to 4.
                while (
                    std::any_of(shown.begin(), shown.end(), [&](const Shown& entry) { return entry.id == next_id; })) {
                    ++next_id;
                }
                id = next_id++;
            }
        }

        DesktopNotification notification{
            .summary = options.title,
            .body = options.body,
            .icon = is_icon_name(options.icon) ? options.icon : std::string(),
            // "default" is the action of a click on the notification itself.
            .actions = {{"default", "Open"}},
            .suppress_sound = options.silent,
            .persistent = options.require_interaction,
            .replaces = replaces,
        };
        std::weak_ptr<State> weak = weak_from_this();
        // The answer comes after this call has returned, so the callback keeps its own copies of
        // the invocation and the options. The entry is listed only then, because the daemon's id
        // isn't known before.
        notifier->notify(std::move(notification), [weak, id, replaces, invoke, options,
                                                   done = std::move(done)](Result<std::uint32_t> desktop_id) {
            if (!desktop_id) {
                done(std::unexpected("Couldn't show the notification: " + desktop_id.error()));
                return;
            }
            auto self = weak.lock();
            if (!self) {
                done(std::unexpected(std::string("Notifications aren't available any more.")));
                return;
            }
            {
                std::lock_guard lock(self->mutex);
                // Drops each entry that the new one supersedes: the same id for this origin, a
                // daemon id that is now in use again, or the one replaced. The last matters for
                // tags: if id 4 with tag "chat" is replaced without an id given, the new entry may
                // get id 7, and 4 must go even if the daemon chose a new id. The test of
                // `replaces` keeps zero from counting as an id.
                std::erase_if(self->shown, [&](const Shown& entry) {
                    return (entry.origin == invoke.origin && entry.id == id) || entry.desktop_id == *desktop_id ||
                           (replaces && entry.desktop_id == replaces);
                });
                self->shown.push_back(Shown{.id = id,
                                            .desktop_id = *desktop_id,
                                            .window_label = invoke.window_label,
                                            .origin = invoke.origin,
                                            .options = options});
            }
            // Answers with the page's id, the one that cancel and the events use; the daemon's id
            // stays inside the service.
            done(Json(id));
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

    // Entries leave the list before the daemon is asked to close them, so its closed signal finds
    // no entry and no Close event goes out. Ids that match nothing for this origin are passed
    // over, and a repeated id closes its notification once.
    Result<Json> close(const Invoke& invoke, const std::vector<std::int64_t>& ids) {
        std::vector<std::uint32_t> closing;
        {
            std::lock_guard lock(mutex);
            std::erase_if(shown, [&](const Shown& entry) {
                const bool match =
                    entry.origin == invoke.origin && std::find(ids.begin(), ids.end(), entry.id) != ids.end();
                if (match) closing.push_back(entry.desktop_id);
                return match;
            });
        }
        for (std::uint32_t desktop_id : closing) notifier->close(desktop_id);
        return Json(nullptr);
    }

    // Returns the options as the page gave them: `icon` appears even when it was no icon name and
    // was not sent. `body` is present even when empty, while an empty tag or icon is left out.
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

    // --- what the desktop tells -------------------------------------------------------------
    // A click on a notification (its "default" action) brings the desktop's activation token
    // along, for the window that comes forward.
    void clicked(std::uint32_t desktop_id, const std::string& action, const std::string& token) {
        if (action != "default") return;
        std::optional<NotificationEvent> event;
        {
            std::lock_guard lock(mutex);
            for (const Shown& entry : shown) {
                if (entry.desktop_id == desktop_id) {
                    // Copied out under the lock, so that the handler can run after the lock has
                    // ended.
                    event = NotificationEvent{NotificationEvent::Kind::Click, entry.window_label, entry.id, token};
                }
            }
        }
        if (event && on_event) on_event(*event);
    }

    // Those that the program closed itself are no longer listed: their pages know.
    void closed(std::uint32_t desktop_id) {
        std::optional<NotificationEvent> event;
        {
            std::lock_guard lock(mutex);
            std::erase_if(shown, [&](const Shown& entry) {
                // No entry means no event, which covers both another listener's notifications and
                // those already taken out by `close`.
                if (entry.desktop_id != desktop_id) return false;
                event = NotificationEvent{NotificationEvent::Kind::Close, entry.window_label, entry.id};
                return true;
            });
        }
        if (event && on_event) on_event(*event);
    }

    // A daemon that went away took what it showed with it.
    void daemon_gone() {
        std::vector<NotificationEvent> closed;
        {
            std::lock_guard lock(mutex);
            for (const Shown& entry : shown) {
                closed.push_back({NotificationEvent::Kind::Close, entry.window_label, entry.id});
            }
            shown.clear();
        }
        if (on_event) {
            for (const NotificationEvent& event : closed) on_event(event);
        }
    }
};

Result<NotificationService> NotificationService::create(const AppConfig& config, NotificationEventHandler on_event,
                                                        std::chrono::milliseconds call_timeout) {
    auto notifier = Notifier::create(config, call_timeout);
    if (!notifier) return std::unexpected(notifier.error());
    return create(std::move(*notifier), std::move(on_event));
}

NotificationService NotificationService::create(Notifier notifier, NotificationEventHandler on_event) {
    auto state = std::make_shared<State>();
    // The handler and the notifier are in place before listening starts, since a signal may use
    // both.
    state->on_event = std::move(on_event);
    state->notifier = std::move(notifier);
    // The state owns the notifier and its place as a listener; a strong reference in the callbacks
    // could keep the state alive through its own notifier.
    std::weak_ptr<State> weak = state;
    state->listening = state->notifier->listen({
        .action = [weak](std::uint32_t id, const std::string& action,
                         const std::string& token) { if (auto self = weak.lock()) self->clicked(id, action, token); },
        .closed = [weak](std::uint32_t id) { if (auto self = weak.lock()) self->closed(id); },
        .daemon_gone = [weak] { if (auto self = weak.lock()) self->daemon_gone(); },
    });
    return NotificationService(std::move(state));
}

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
        // Looking up a key with `value` throws on anything but an object, so other arguments
        // become null here, which `decode_options` refuses with a proper message.
        auto options = decode_options(name, invoke.args.is_object() ? invoke.args.value("options", Json()) : Json());
        if (!options) return respond(std::unexpected(options.error()));
        state.notify(invoke, *options, std::move(respond));
    };
    auto close = [](State& state, std::string_view name, const Invoke& invoke, Responder respond) {
        // Unlike showing, this answers without waiting for the daemon, once the close requests are
        // handed over.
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
        // Everything is decoded before anything is sent, so a malformed entry anywhere fails the
        // batch with nothing shown.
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

// The leading test makes the script do nothing on a page without the notification object. Only a
// number and one of two fixed words are put in, so nothing needs escaping: a click on id 7 calls
// dispatch(7,"click"). The window label and activation token are not part of it.
std::string notification_event_script(const NotificationEvent& event) {
    const char* kind = event.kind == NotificationEvent::Kind::Click ? "click" : "close";
    return "window.__SHELL_NOTIFICATIONS__&&window.__SHELL_NOTIFICATIONS__.dispatch(" + std::to_string(event.id) +
           ",\"" + kind + "\");";
}

}  // namespace shell::gtk::dbus
