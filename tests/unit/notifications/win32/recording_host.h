// A notification-area icon for the tests of what shows balloons on it: it records the balloons
// and reports their ends either while it is called or later, as a system may.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <shell/win32/balloon.h>

namespace tovenmark::testing {

using shell::Result;
using shell::win32::Balloon;
using shell::win32::BalloonEvent;
using shell::win32::BalloonHost;

// One balloon at a time, as Windows shows them.
class RecordingHost final : public BalloonHost {
public:
    explicit RecordingHost(bool reports_at_once) : reports_at_once_(reports_at_once) {}

    Result<void> show_balloon(const Balloon& balloon) override {
        if (failure) return std::unexpected(*failure);
        if (showing) report(BalloonEvent::Dismissed);
        balloons.push_back(balloon);
        showing = true;
        report(BalloonEvent::Shown);
        return {};
    }
    void hide_balloon() override {
        ++hides;
        if (!std::exchange(showing, false)) return;
        report(BalloonEvent::Dismissed);
    }
    void on_balloon_event(std::function<void(BalloonEvent)> handler) override { handler_ = std::move(handler); }

    // What the system reported after the calls.
    void deliver() {
        for (BalloonEvent event : std::exchange(queued_, {})) send(event);
    }
    // The user, or the system, ends the balloon shown.
    void user_clicks() { end(BalloonEvent::Clicked); }
    void times_out() { end(BalloonEvent::Dismissed); }

    bool has_handler() const { return bool(handler_); }

    std::vector<Balloon> balloons;
    int hides = 0;
    bool showing = false;
    std::optional<std::string> failure;

private:
    void end(BalloonEvent event) {
        deliver();
        ASSERT_TRUE(std::exchange(showing, false)) << "no balloon to end";
        send(event);
    }
    void report(BalloonEvent event) {
        if (reports_at_once_) {
            send(event);
        } else {
            queued_.push_back(event);
        }
    }
    void send(BalloonEvent event) {
        if (handler_) handler_(event);
    }

    bool reports_at_once_;
    std::vector<BalloonEvent> queued_;
    std::function<void(BalloonEvent)> handler_;
};

}  // namespace tovenmark::testing
