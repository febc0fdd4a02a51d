// The pages' notifications (shell/detail/notifications.h) shown through the program's notifier
// (notifier.h), which speaks to the desktop's notification daemon.
#include <shell/gtk/dbus/desktop_services.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <shell/gtk/dbus/notifier.h>

namespace shell::gtk::dbus {
namespace {

using detail::NotificationKey;
using detail::NotificationOptions;

// Only an icon theme name goes to the desktop: an address would have to be fetched first, and a
// local file named by a page is not the page's to show.
bool is_icon_name(std::string_view icon) {
    // "mail-unread" passes; "icons/mail.png" and anything with a scheme do not. The caller then
    // sends an empty icon, for which the notifier uses the program's own.
    return !icon.empty() && icon.find(':') == std::string_view::npos && icon.find('/') == std::string_view::npos;
}

// The notification daemon as the service's display: it keeps the daemon's id of every
// notification it has shown, and turns the daemon's signals about them into the service's reports.
class DaemonDisplay final : public detail::NotificationDisplay, public std::enable_shared_from_this<DaemonDisplay> {
public:
    explicit DaemonDisplay(Notifier notifier) : notifier_(std::move(notifier)) {}

    // Starts following the daemon's signals, for the service that owns this display.
    void report_to(detail::NotificationService::Reports reports) {
        reports_ = std::move(reports);
        std::weak_ptr<DaemonDisplay> weak = weak_from_this();
        listening_ = notifier_.listen({
            .action = [weak](std::uint32_t id, const std::string& action,
                             const std::string& token) { if (auto self = weak.lock()) self->action(id, action, token); },
            .closed = [weak](std::uint32_t id) { if (auto self = weak.lock()) self->closed(id); },
            .daemon_gone = [weak] { if (auto self = weak.lock()) self->daemon_gone(); },
        });
    }

    void show(NotificationKey key, const NotificationOptions& options, std::optional<NotificationKey> replaces,
              std::function<void(Result<void>)> done) override {
        std::uint32_t replaces_id = 0;
        if (replaces) {
            std::lock_guard lock(mutex_);
            if (auto found = desktop_ids_.find(*replaces); found != desktop_ids_.end()) replaces_id = found->second;
        }
        DesktopNotification notification{
            .summary = options.title,
            .body = options.body,
            .icon = is_icon_name(options.icon) ? options.icon : std::string(),
            // "default" is the action of a click on the notification itself.
            .actions = {{"default", "Open"}},
            .suppress_sound = options.silent,
            .persistent = options.require_interaction,
            .replaces = replaces_id,
        };
        std::weak_ptr<DaemonDisplay> weak = weak_from_this();
        notifier_.notify(std::move(notification),
                         [weak, key, replaces, done = std::move(done)](Result<std::uint32_t> desktop_id) {
                             if (!desktop_id) return done(std::unexpected(desktop_id.error()));
                             auto self = weak.lock();
                             if (!self) return done(std::unexpected(std::string("the notifier is gone")));
                             // A daemon that updated the replaced one in place answers with its id;
                             // any other notification under that id is gone from the desktop.
                             std::vector<NotificationKey> gone;
                             {
                                 std::lock_guard lock(self->mutex_);
                                 std::erase_if(self->desktop_ids_, [&](const auto& entry) {
                                     if (entry.second != *desktop_id) return false;
                                     if (entry.first != replaces) gone.push_back(entry.first);
                                     return true;
                                 });
                                 self->desktop_ids_[key] = *desktop_id;
                             }
                             done({});
                             for (NotificationKey old : gone) self->reports_.closed(old);
                         });
    }

    void close(NotificationKey key) override {
        std::optional<std::uint32_t> desktop_id;
        {
            std::lock_guard lock(mutex_);
            if (auto found = desktop_ids_.extract(key)) desktop_id = found.mapped();
        }
        if (desktop_id) notifier_.close(*desktop_id);
    }

private:
    std::optional<NotificationKey> key_of(std::uint32_t desktop_id) {
        auto found = std::find_if(desktop_ids_.begin(), desktop_ids_.end(),
                                  [&](const auto& entry) { return entry.second == desktop_id; });
        if (found == desktop_ids_.end()) return std::nullopt;
        return found->first;
    }

    // A click on a notification (its "default" action) brings the desktop's activation token
    // along, for the window that comes forward.
    void action(std::uint32_t desktop_id, const std::string& action, const std::string& token) {
        if (action != "default") return;
        std::optional<NotificationKey> key;
        {
            std::lock_guard lock(mutex_);
            key = key_of(desktop_id);
        }
        if (key) reports_.clicked(*key, token);
    }

    void closed(std::uint32_t desktop_id) {
        std::optional<NotificationKey> key;
        {
            std::lock_guard lock(mutex_);
            key = key_of(desktop_id);
            if (key) desktop_ids_.erase(*key);
        }
        if (key) reports_.closed(*key);
    }

    // A daemon that went away took what it showed with it.
    void daemon_gone() {
        {
            std::lock_guard lock(mutex_);
            desktop_ids_.clear();
        }
        reports_.closed_all();
    }

    Notifier notifier_;
    Notifier::Listening listening_;
    detail::NotificationService::Reports reports_;
    std::mutex mutex_;                                     // guards what follows
    std::map<NotificationKey, std::uint32_t> desktop_ids_;  // what the daemon shows, by the service's key
};

}  // namespace

Result<NotificationService> NotificationService::create(const AppConfig& config, NotificationEventHandler on_event,
                                                        std::chrono::milliseconds call_timeout) {
    auto notifier = Notifier::create(config, call_timeout);
    if (!notifier) return std::unexpected(notifier.error());
    return create(std::move(*notifier), std::move(on_event));
}

NotificationService NotificationService::create(Notifier notifier, NotificationEventHandler on_event) {
    auto display = std::make_shared<DaemonDisplay>(std::move(notifier));
    auto service = detail::NotificationService::create(display, std::move(on_event));
    display->report_to(service.reports());
    return NotificationService(std::move(service));
}

}  // namespace shell::gtk::dbus
