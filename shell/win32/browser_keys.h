// The browser keys of a window on Windows, those of the other desktops: Ctrl+R / F5 reload
// (with Shift, or Ctrl+F5, bypassing the cache),
// Alt+Left / Alt+Right back and forward, Ctrl++ (Ctrl+=, keypad +) / Ctrl+- / Ctrl+0 zoom,
// Ctrl+F the engine's find bar, Ctrl+P its print dialog, Ctrl+W closes the window as its close
// button does, Ctrl+Q quits as the tray's Quit does once the page may be left (its leave-page
// question first, as closing a browser tab asks it; Stay keeps the program), F11 shows the
// window full screen (over its
// whole monitor, without its frame) and back. Keys are matched on the physical key, so
// that a layout without Latin letters reloads with Ctrl and the key that carries R on a US
// keyboard.
//
// A key goes to the page first: a page that handles one itself (preventDefault, a web
// terminal's Ctrl+W, an editor's Ctrl+F) keeps it. The engine hands the program a key before the
// page has it, so the window only notes it then; the shell's key script in the top document
// reports once the page's handlers have left it alone, and the window acts on that report when
// it is of the key just pressed. While the page doesn't answer, the keys act at once. One key is
// the window's before the page's: F11 while the window or the page is full screen, so that no
// page can keep the user in a window without its title bar. F11 while the page shows something
// full screen (a video) ends the page's, back to what the user had before it; else it toggles
// the user's own, which is kept for the next start. Keys
// typed into a frame of the page count as the page's: the key script in the frame reports them
// alike, and the window acts on them by the same rule.
//
// The zoom is kept per server: by the origin of the page shown, in the zoom file the other
// desktops keep theirs in (shell/util/zoom.h), and comes back whenever the window shows a page
// of that origin again, also in a later run; the engine's own zoom (Ctrl+wheel) is kept alike.
// Internal to shell/win32; main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <shell/url.h>

#include <shell/win32/web_view.h>

namespace shell::win32 {

class WebWindow;

enum class BrowserAction {
    Reload, ReloadBypassingCache, Back, Forward, ZoomIn, ZoomOut, ZoomReset, Find, Print, CloseWindow, Quit,
    ToggleFullscreen
};

// The action of a key, or nothing when it is none of the browser keys.
std::optional<BrowserAction> browser_action_of(const KeyPress& key);

// How long after the user's key press the page's report of it counts.
inline constexpr std::chrono::milliseconds key_report_span{1000};

class BrowserKeys {
public:
    explicit BrowserKeys(WebWindow& window) : window_(window) {}

    // The engine's events (see WebViewEvents).
    bool key_pressed(const KeyPress& key, bool page_unresponsive);
    void page_left_key(const KeyPress& key);
    void zoom_changed(double level);
    // A page of this address began to show: the zoom kept for its origin applies.
    void page_shown(const url::Url& address);
    // Whether the user's F11 has the window full screen (its record keeps the size before).
    bool fullscreen() const { return fullscreen_.has_value(); }
    // The user's full screen, as F11 makes it (the window's kept state at its first showing).
    void enter_fullscreen();

private:
    // What the key does; `page_answers` is false while the page doesn't answer (it can be asked
    // nothing then).
    void act(BrowserAction action, bool page_answers);
    void zoom_to(double level);
    void toggle_fullscreen();

    WebWindow& window_;
    struct Pending {
        KeyPress key;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Pending> pending_;
    std::string origin_;  // of the page shown: its zoom is kept under it
    // The window's frame style and placement before full screen, while it is.
    struct Windowed {
        LONG_PTR style = 0;
        WINDOWPLACEMENT placement{};
    };
    std::optional<Windowed> fullscreen_;
};

}  // namespace shell::win32
