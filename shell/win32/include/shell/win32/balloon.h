// Windows shows a program's notifications as balloons of one of its notification-area icons
// (since Windows 10 they appear as the system's notifications, and stay in its list). The
// notification service shows them through a BalloonHost: the tray icon when the program has
// one, else an icon of the service's own that is there only while a balloon is. Internal to
// shell/win32; main thread only.
#pragma once

#include <functional>
#include <string>

#include <shell/result.h>

namespace shell::win32 {

struct Balloon {
    std::string title;
    std::string body;
    bool silent = false;  // no sound
    // Stays until the user acts on it (requireInteraction); else the system lets it go.
    bool keep = false;
};

enum class BalloonEvent {
    Shown,
    Clicked,    // the user clicked the balloon (not its close button)
    Dismissed,  // it went away without a click: timed out, closed by the user or by hide()
};

class BalloonHost {
public:
    virtual ~BalloonHost() = default;
    // Shows the balloon in place of the one shown now, if any (which is Dismissed first).
    virtual Result<void> show_balloon(const Balloon& balloon) = 0;
    // Takes the balloon shown now away; nothing when there is none.
    virtual void hide_balloon() = 0;
    // What happens to the balloons; replaces the earlier handler.
    virtual void on_balloon_event(std::function<void(BalloonEvent event)> handler) = 0;
};

}  // namespace shell::win32
