// The notification service of the Windows build: the service's commands and rules
// (shell/detail/notifications.h) with the balloons of a notification-area icon as their display
// (balloon.h). Internal to shell/win32; main thread only.
//
// Windows shows one balloon of an icon at a time, so the display shows the newest notification
// alone: a new one takes the place of the one shown, whose page hears that it closed (unless the
// new one replaces it by id or tag, which the page knows). A click on the balloon is a click for
// the page of the notification shown then, and, as the balloon is gone after it, a close; a
// balloon that went away without a click (timed out, closed by the user) is a close; a page that
// cancels the notification shown takes the balloon away. requireInteraction keeps the balloon
// until the user acts on it and silent shows it without a sound. Pages' icons are not shown: the
// balloon carries the program's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/detail/notifications.h>
#include <shell/win32/balloon.h>

namespace shell::win32 {

// The balloons of a BalloonHost as the notification service's display. The host must outlive
// the display, which takes its event handler until it is destroyed.
//
// Each balloon ends with one Clicked or Dismissed, which the host may report during the call
// that ended it (show_balloon of the next one, hide_balloon) or later: the display counts the
// ends it caused itself, so that such a late one never ends the balloon shown after it.
class BalloonDisplay final : public detail::NotificationDisplay {
public:
    explicit BalloonDisplay(BalloonHost& host);
    ~BalloonDisplay() override;
    BalloonDisplay(const BalloonDisplay&) = delete;
    BalloonDisplay& operator=(const BalloonDisplay&) = delete;

    // Where clicks and closes go: the service that owns this display.
    void report_to(detail::NotificationService::Reports reports) { reports_ = std::move(reports); }

    // Answers at once: the host shows a balloon or fails while it is called.
    void show(detail::NotificationKey key, const detail::NotificationOptions& options,
              std::optional<detail::NotificationKey> replaces, std::function<void(Result<void>)> done) override;
    void close(detail::NotificationKey key) override;

    // What the balloon shows of a notification.
    static Balloon balloon_of(const detail::NotificationOptions& options);

private:
    void on_event(BalloonEvent event);

    BalloonHost& host_;
    detail::NotificationService::Reports reports_;
    std::optional<detail::NotificationKey> shown_;  // the notification of the balloon shown now
    // Ends (Clicked or Dismissed) still to come of balloons the display took away itself.
    std::uint32_t ends_to_pass_over_ = 0;
};

// The notification service over a BalloonHost, with what the backend does about its events.
class Notifications {
public:
    struct Hooks {
        // A click on a notification, before its page hears of it: the backend brings the window
        // with this label forward (and tells the program, BackendBase::notification_clicked).
        std::function<void(const std::string& window_label)> on_click;
        // What became of a notification, for its page: the backend evaluates the script in the
        // main frame of the window with this label.
        std::function<void(const std::string& window_label, const std::string& script)> run_in_page;
    };

    // The host must outlive the service.
    Notifications(BalloonHost& host, Hooks hooks);

    // The sixteen commands; they fail once the service is destroyed.
    std::vector<detail::NamedDeferredCommand> commands() const { return service_.commands(); }

private:
    std::shared_ptr<BalloonDisplay> display_;
    detail::NotificationService service_;
};

}  // namespace shell::win32
