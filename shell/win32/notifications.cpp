// Notifications as balloons of a notification-area icon (notifications.h).
#include <shell/win32/notifications.h>

#include <utility>

namespace shell::win32 {

BalloonDisplay::BalloonDisplay(BalloonHost& host) : host_(host) {
    host_.on_balloon_event([this](BalloonEvent event) { on_event(event); });
}

BalloonDisplay::~BalloonDisplay() { host_.on_balloon_event({}); }

Balloon BalloonDisplay::balloon_of(const detail::NotificationOptions& options) {
    Balloon balloon{
        .title = options.title,
        .body = options.body,
        .silent = options.silent,
        .keep = options.require_interaction,
    };
    // The system shows no balloon without a text: a notification with a title alone shows it as
    // the text.
    if (balloon.body.empty()) std::swap(balloon.title, balloon.body);
    return balloon;
}

void BalloonDisplay::show(detail::NotificationKey key, const detail::NotificationOptions& options,
                          std::optional<detail::NotificationKey> replaces, std::function<void(Result<void>)> done) {
    const std::optional<detail::NotificationKey> previous = shown_;
    // The host ends the balloon shown now before it shows this one.
    const std::uint32_t passing_over = ends_to_pass_over_;
    if (previous) ++ends_to_pass_over_;
    Result<void> result = host_.show_balloon(balloon_of(options));
    if (!result) {
        if (previous) {
            if (ends_to_pass_over_ > passing_over) {
                --ends_to_pass_over_;  // not reported: the earlier balloon stays
            } else if (shown_ == previous) {
                shown_.reset();  // the host took it away all the same
                reports_.closed(*previous);
            }
        }
        done(std::unexpected(result.error()));
        return;
    }
    shown_ = key;
    done({});
    // The earlier one is gone from the screen; one that this one replaces is the page's to forget.
    if (previous && previous != replaces) reports_.closed(*previous);
}

void BalloonDisplay::close(detail::NotificationKey key) {
    if (shown_ != key) return;  // its balloon has gone already
    shown_.reset();
    ++ends_to_pass_over_;
    host_.hide_balloon();
}

void BalloonDisplay::on_event(BalloonEvent event) {
    if (event == BalloonEvent::Shown) return;
    // The end of a balloon the display took away itself, or of one already reported.
    if (ends_to_pass_over_ > 0) {
        --ends_to_pass_over_;
        return;
    }
    if (!shown_) return;
    const detail::NotificationKey key = *std::exchange(shown_, std::nullopt);
    // A click takes the balloon away too, and no Dismissed follows it: the page hears both.
    if (event == BalloonEvent::Clicked) reports_.clicked(key);
    reports_.closed(key);
}

namespace {

detail::NotificationEventHandler deliver_to(Notifications::Hooks hooks) {
    return [hooks = std::move(hooks)](const detail::NotificationEvent& event) {
        if (event.kind == detail::NotificationEvent::Kind::Click && hooks.on_click) hooks.on_click(event.window_label);
        if (hooks.run_in_page) hooks.run_in_page(event.window_label, detail::notification_event_script(event));
    };
}

}  // namespace

Notifications::Notifications(BalloonHost& host, Hooks hooks)
    : display_(std::make_shared<BalloonDisplay>(host)),
      service_(detail::NotificationService::create(display_, deliver_to(std::move(hooks)))) {
    display_->report_to(service_.reports());
}

}  // namespace shell::win32
