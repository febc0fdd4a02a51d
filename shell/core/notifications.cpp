// The notification service's commands and rules, the same on every desktop; what the desktop does
// with a notification is the display's (notifications.h).
#include <shell/detail/notifications.h>

#include "notification_page_script.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <shell/utf8.h>

namespace shell::detail {
namespace {

// One notification that the display shows.
struct Shown {
    NotificationKey key = 0;
    std::int64_t id = 0;  // the page's
    std::string window_label;
    std::string origin;
    std::string document;  // the token of the document that made it
    NotificationOptions options;
};

const std::string gone_text = "Notifications aren't available any more.";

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
    decoded.title = cut_to_characters(decoded.title, max_title_characters);
    decoded.body = cut_to_characters(decoded.body, max_body_characters);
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

// The calling document's token, "" when the caller gave none.
constexpr std::size_t max_document_token = 128;
Result<std::string> decode_document(std::string_view command, const Json& args) {
    auto it = args.find("document");
    if (it == args.end() || it->is_null()) return std::string();
    if (!it->is_string() || it->get_ref<const std::string&>().size() > max_document_token) {
        return std::unexpected(invalid_argument_message(command, "document", "expected a short text"));
    }
    return it->get<std::string>();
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

}  // namespace

struct NotificationService::State : std::enable_shared_from_this<NotificationService::State> {
    std::shared_ptr<NotificationDisplay> display;
    NotificationEventHandler on_event;

    std::mutex mutex;          // guards what follows; never held while the display or on_event runs
    std::vector<Shown> shown;  // oldest first
    std::int64_t next_id = 1;
    NotificationKey next_key = 1;

    // Shows one notification for the document; `done` gets its id once the display has shown it,
    // or the failure.
    void notify(const Invoke& invoke, const std::string& document, const NotificationOptions& options,
                std::function<void(Result<Json>)> done) {
        std::optional<NotificationKey> replaces;
        std::int64_t id = 0;
        NotificationKey key = 0;
        {
            std::lock_guard lock(mutex);
            // The same id, or the same tag, for the same origin takes the place of the one shown.
            auto same = std::find_if(shown.begin(), shown.end(), [&](const Shown& entry) {
                return entry.origin == invoke.origin && ((options.id && entry.id == *options.id) ||
                                                         (!options.tag.empty() && entry.options.tag == options.tag));
            });
            if (same != shown.end()) replaces = same->key;
            if (options.id) {
                id = *options.id;
            } else {
                while (
                    std::any_of(shown.begin(), shown.end(), [&](const Shown& entry) { return entry.id == next_id; })) {
                    ++next_id;
                }
                id = next_id++;
            }
            key = next_key++;
        }

        std::weak_ptr<State> weak = weak_from_this();
        display->show(key, options, replaces,
                      [weak, key, id, replaces, window_label = invoke.window_label, origin = invoke.origin, document,
                       options, done = std::move(done)](Result<void> result) {
                          auto self = weak.lock();
                          if (!self) {
                              done(std::unexpected(gone_text));
                              return;
                          }
                          if (!result) {
                              done(std::unexpected("Couldn't show the notification: " + result.error()));
                              return;
                          }
                          // Another one of this origin with this id (when the tag matched an
                          // earlier one) is no longer the page's either: it goes from the desktop.
                          std::vector<NotificationKey> superseded;
                          std::vector<NotificationEvent> evicted;
                          {
                              std::lock_guard lock(self->mutex);
                              std::erase_if(self->shown, [&](const Shown& entry) {
                                  if (replaces && entry.key == *replaces) return true;
                                  if (entry.origin != origin || entry.id != id) return false;
                                  superseded.push_back(entry.key);
                                  return true;
                              });
                              self->shown.push_back(Shown{.key = key,
                                                          .id = id,
                                                          .window_label = window_label,
                                                          .origin = origin,
                                                          .document = document,
                                                          .options = options});
                              evicted = self->evict_oldest(window_label, superseded);
                          }
                          for (NotificationKey old : superseded) self->display->close(old);
                          done(Json(id));
                          if (self->on_event) {
                              for (const NotificationEvent& event : evicted) self->on_event(event);
                          }
                      });
    }

    // Past the window's bound, its oldest go (under the lock): their keys join `closing`, and
    // what their pages are to hear is returned.
    std::vector<NotificationEvent> evict_oldest(const std::string& window_label,
                                                std::vector<NotificationKey>& closing) {
        std::size_t open = std::count_if(shown.begin(), shown.end(),
                                         [&](const Shown& entry) { return entry.window_label == window_label; });
        std::vector<NotificationEvent> events;
        std::erase_if(shown, [&](const Shown& entry) {
            if (open <= max_open_per_window || entry.window_label != window_label) return false;
            --open;
            closing.push_back(entry.key);
            events.push_back(event_of(NotificationEvent::Kind::Close, entry));
            return true;
        });
        return events;
    }

    static NotificationEvent event_of(NotificationEvent::Kind kind, const Shown& entry, std::string token = {}) {
        return NotificationEvent{.kind = kind,
                                 .window_label = entry.window_label,
                                 .id = entry.id,
                                 .activation_token = std::move(token),
                                 .origin = entry.origin,
                                 .document = entry.document};
    }

    // Shows the notifications one after the other, from `index` on; `done` gets all their ids, or
    // the first failure. Only what notify reads of the call is kept meanwhile, not its arguments.
    void notify_each(const Invoke& caller, const std::string& document,
                     std::shared_ptr<const std::vector<NotificationOptions>> list, std::size_t index, Json ids,
                     std::function<void(Result<Json>)> done) {
        if (index == list->size()) {
            done(std::move(ids));
            return;
        }
        std::weak_ptr<State> weak = weak_from_this();
        Invoke invoke{.command = caller.command, .args = Json::object(), .window_label = caller.window_label,
                      .origin = caller.origin};
        notify(invoke, document, (*list)[index],
               [weak, invoke, document, list, index, ids = std::move(ids),
                done = std::move(done)](Result<Json> id) mutable {
                   if (!id) return done(std::unexpected(id.error()));
                   auto self = weak.lock();
                   if (!self) return done(std::unexpected(gone_text));
                   ids.push_back(std::move(*id));
                   self->notify_each(invoke, document, std::move(list), index + 1, std::move(ids), std::move(done));
               });
    }

    Json close(const Invoke& invoke, const std::vector<std::int64_t>& ids) {
        std::vector<NotificationKey> closing;
        {
            std::lock_guard lock(mutex);
            std::erase_if(shown, [&](const Shown& entry) {
                const bool match =
                    entry.origin == invoke.origin && std::find(ids.begin(), ids.end(), entry.id) != ids.end();
                if (match) closing.push_back(entry.key);
                return match;
            });
        }
        for (NotificationKey key : closing) display->close(key);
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

    // --- what the desktop tells -------------------------------------------------------------
    void clicked(NotificationKey key, const std::string& token) {
        std::optional<NotificationEvent> event;
        {
            std::lock_guard lock(mutex);
            for (const Shown& entry : shown) {
                if (entry.key == key) event = event_of(NotificationEvent::Kind::Click, entry, token);
            }
        }
        if (event && on_event) on_event(*event);
    }

    // Those that the program closed itself are no longer listed: their pages know.
    void closed(NotificationKey key) {
        std::optional<NotificationEvent> event;
        {
            std::lock_guard lock(mutex);
            std::erase_if(shown, [&](const Shown& entry) {
                if (entry.key != key) return false;
                event = event_of(NotificationEvent::Kind::Close, entry);
                return true;
            });
        }
        if (event && on_event) on_event(*event);
    }

    void closed_all() {
        std::vector<NotificationEvent> closed;
        {
            std::lock_guard lock(mutex);
            for (const Shown& entry : shown) closed.push_back(event_of(NotificationEvent::Kind::Close, entry));
            shown.clear();
        }
        if (on_event) {
            for (const NotificationEvent& event : closed) on_event(event);
        }
    }
};

NotificationService NotificationService::create(std::shared_ptr<NotificationDisplay> display,
                                                NotificationEventHandler on_event) {
    auto state = std::make_shared<State>();
    state->display = std::move(display);
    state->on_event = std::move(on_event);
    return NotificationService(std::move(state));
}

void NotificationService::clicked(NotificationKey key, const std::string& activation_token) const {
    state_->clicked(key, activation_token);
}
void NotificationService::closed(NotificationKey key) const { state_->closed(key); }
void NotificationService::closed_all() const { state_->closed_all(); }

NotificationService::Reports NotificationService::reports() const {
    Reports reports;
    reports.state_ = state_;
    return reports;
}
void NotificationService::Reports::clicked(NotificationKey key, const std::string& activation_token) const {
    if (auto state = state_.lock()) state->clicked(key, activation_token);
}
void NotificationService::Reports::closed(NotificationKey key) const {
    if (auto state = state_.lock()) state->closed(key);
}
void NotificationService::Reports::closed_all() const {
    if (auto state = state_.lock()) state->closed_all();
}

std::vector<NamedDeferredCommand> NotificationService::commands() const {
    std::weak_ptr<State> weak = state_;
    // A command of the service: `run` gets the live state, or the command fails once it's gone.
    // Those that show answer when the display has.
    auto command = [weak](std::string name, auto run) -> NamedDeferredCommand {
        return {name, [weak, name, run](AppHandle&, const Invoke& invoke, Responder respond) {
                    auto state = weak.lock();
                    if (!state) {
                        respond(std::unexpected(gone_text));
                        return;
                    }
                    run(*state, name, invoke, std::move(respond));
                }};
    };
    // A command that a desktop has nothing to do for answers `answer`.
    auto fixed = [](std::string name, Json answer) -> NamedDeferredCommand {
        return {std::move(name), [answer](AppHandle&, const Invoke&, Responder respond) { respond(answer); }};
    };
    auto show = [](State& state, std::string_view name, const Invoke& invoke, Responder respond) {
        auto options = decode_options(name, invoke.args.is_object() ? invoke.args.value("options", Json()) : Json());
        if (!options) return respond(std::unexpected(options.error()));
        auto document = decode_document(name, invoke.args);
        if (!document) return respond(std::unexpected(document.error()));
        state.notify(invoke, *document, *options, std::move(respond));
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
        auto document = decode_document(name, invoke.args);
        if (!document) return respond(std::unexpected(document.error()));
        state.notify_each(invoke, *document,
                          std::make_shared<const std::vector<NotificationOptions>>(std::move(decoded)), 0,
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

std::string cut_to_characters(std::string_view text, std::size_t max_characters) {
    if (max_characters == 0) return {};
    // Where the character after `count` characters begins, or the end.
    auto after = [&](std::size_t count) {
        std::size_t at = 0;
        for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) at += utf8::decode(text, at).length;
        return at;
    };
    if (text.size() <= max_characters || after(max_characters) == text.size()) return std::string(text);
    std::string cut(text.substr(0, after(max_characters - 1)));
    cut += "\xE2\x80\xA6";  // …
    return cut;
}

std::string notification_event_script(const NotificationEvent& event) {
    const char* kind = event.kind == NotificationEvent::Kind::Click ? "click" : "close";
    return "window.__SHELL_NOTIFICATIONS__&&window.__SHELL_NOTIFICATIONS__.dispatch(" +
           Json(event.document).dump(-1, ' ', true) + "," + std::to_string(event.id) + ",\"" + kind + "\");";
}

}  // namespace shell::detail
