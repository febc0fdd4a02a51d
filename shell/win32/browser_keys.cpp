/*
 * Matches key presses against a fixed table and carries out the matching action on a window and
 * its web view. A press is either acted on at once or stored in a single pending slot, where a
 * later report of the same key releases it; both ways end in the same dispatch. Zoom actions set
 * the view's level and write it under the origin of the page shown, so a page has to be announced
 * before its zoom can be kept. Full screen saves the window's style and placement on the way in,
 * and that saved value doubles as the flag that it is on.
 */
#include "browser_keys.h"

#include <utility>

#include <shell/util/zoom.h>

#include "web_window.h"
#include "win32_backend.h"

namespace shell::win32 {

// The first row that fits wins. Ctrl and Alt must match exactly, while `any_shift` accepts the key
// with or without Shift, so the plain rows must stand before their Shift variants. Ctrl+R stops at
// the first row; Ctrl+Shift+R is refused there and reaches the third. Ctrl+Shift+F5 fits no row
// and yields nothing.
std::optional<BrowserAction> browser_action_of(const KeyPress& key) {
    struct Binding {
        const char* code;
        bool ctrl;
        bool alt;
        bool any_shift;  // the key's character needs Shift on some layouts ("+")
        BrowserAction action;
    };
    static constexpr Binding bindings[] = {
        {"KeyR", true, false, false, BrowserAction::Reload},
        {"F5", false, false, false, BrowserAction::Reload},
        {"KeyR", true, false, true, BrowserAction::ReloadBypassingCache},
        {"F5", false, false, true, BrowserAction::ReloadBypassingCache},
        {"F5", true, false, false, BrowserAction::ReloadBypassingCache},
        {"ArrowLeft", false, true, false, BrowserAction::Back},
        {"ArrowRight", false, true, false, BrowserAction::Forward},
        {"Equal", true, false, true, BrowserAction::ZoomIn},
        {"NumpadAdd", true, false, false, BrowserAction::ZoomIn},
        {"Minus", true, false, false, BrowserAction::ZoomOut},
        {"NumpadSubtract", true, false, false, BrowserAction::ZoomOut},
        {"Digit0", true, false, false, BrowserAction::ZoomReset},
        {"Numpad0", true, false, false, BrowserAction::ZoomReset},
        {"KeyF", true, false, false, BrowserAction::Find},
        {"KeyP", true, false, false, BrowserAction::Print},
        {"KeyW", true, false, false, BrowserAction::CloseWindow},
        {"KeyQ", true, false, false, BrowserAction::Quit},
        {"F11", false, false, false, BrowserAction::ToggleFullscreen},
    };
    for (const Binding& binding : bindings) {
        if (key.code != binding.code || key.ctrl != binding.ctrl || key.alt != binding.alt) continue;
        if (key.shift && !binding.any_shift) continue;
        return binding.action;
    }
    return std::nullopt;
}

// True means the window has taken the key; false lets it go on to the page. A key outside the
// table leaves an earlier pending press in place, while another browser key replaces it.
bool BrowserKeys::key_pressed(const KeyPress& key, bool page_unresponsive) {
    const auto action = browser_action_of(key);
    if (!action) return false;
    const bool leaves_fullscreen =
        *action == BrowserAction::ToggleFullscreen && (fullscreen_ || window_.page_in_fullscreen());
    if (page_unresponsive || leaves_fullscreen) {
        // A page that doesn't answer can't take a key: the window's act at once.
        pending_.reset();
        act(*action, !page_unresponsive);
        return true;
    }
    pending_ = Pending{key, std::chrono::steady_clock::now()};
    return false;
}

void BrowserKeys::page_left_key(const KeyPress& key) {
    // Only the report of the key the user just pressed: a page's script can't act by itself.
    if (!pending_ || !(pending_->key == key) || std::chrono::steady_clock::now() - pending_->at > key_report_span) return;
    // Cleared before acting, so one press answers to one report at most.
    pending_.reset();
    if (auto action = browser_action_of(key)) act(*action, true);
}

void BrowserKeys::act(BrowserAction action, bool page_answers) {
    WebView* view = window_.web_view();
    if (!view) return;
    switch (action) {
        case BrowserAction::Reload: view->reload(); break;
        case BrowserAction::ReloadBypassingCache: view->reload_bypassing_cache(); break;
        case BrowserAction::Back: view->go_back(); break;
        case BrowserAction::Forward: view->go_forward(); break;
        case BrowserAction::ZoomIn: zoom_to(next_zoom_level(view->zoom(), +1)); break;
        case BrowserAction::ZoomOut: zoom_to(next_zoom_level(view->zoom(), -1)); break;
        case BrowserAction::ZoomReset: zoom_to(1.0); break;
        case BrowserAction::Find: view->find(); break;
        case BrowserAction::Print: view->print(); break;
        case BrowserAction::CloseWindow:
            // Out of the engine's handler before the window may go.
            (void)detail::Lifeline(window_.backend()).post([label = window_.label()](Win32Backend& backend) {
                if (WebWindow* window = backend.find_window(label)) window->close();
            });
            break;
        case BrowserAction::Quit: {
            // As closing a browser tab does: the page's leave-page question first, and the
            // program quits once the page may be left. A page that doesn't answer can't ask.
            const detail::Lifeline lifeline(window_.backend());
            // Captures the lifeline by value rather than this object, since the view may call it
            // after `act` has returned.
            auto quit = [lifeline] { (void)lifeline.post([](Win32Backend& backend) { backend.exit(0); }); };
            if (page_answers) {
                view->ask_to_leave(std::move(quit));
            } else {
                quit();
            }
            break;
        }
        case BrowserAction::ToggleFullscreen: toggle_fullscreen(); break;
    }
}

void BrowserKeys::toggle_fullscreen() {
    if (window_.page_in_fullscreen()) {
        window_.leave_page_fullscreen();
        return;
    }
    HWND window = window_.window();
    if (fullscreen_) {
        // Emptied before the calls below, which send the window messages while they run:
        // `fullscreen()` already answers false to their handlers.
        const Windowed windowed = *std::exchange(fullscreen_, std::nullopt);
        SetWindowLongPtrW(window, GWL_STYLE, windowed.style);
        SetWindowPlacement(window, &windowed.placement);
        // The zeros are ignored under these flags; the call is there for SWP_FRAMECHANGED, without
        // which the restored frame style may not show.
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        return;
    }
    enter_fullscreen();
}

void BrowserKeys::enter_fullscreen() {
    if (fullscreen_) return;
    HWND window = window_.window();
    Windowed windowed;
    windowed.style = GetWindowLongPtrW(window, GWL_STYLE);
    windowed.placement.length = sizeof windowed.placement;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // Both queries come before any change, so a failure leaves the window as it was and
    // `fullscreen_` empty.
    if (!GetWindowPlacement(window, &windowed.placement) ||
        !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        return;
    }
    // The record takes the window's size as it is now, before full screen hides it.
    window_.settle_state();
    fullscreen_ = windowed;
    // Only the frame's bits are cleared; others, such as WS_VISIBLE, stay as they were.
    SetWindowLongPtrW(window, GWL_STYLE, windowed.style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    // The full monitor rectangle, taskbar included, in desktop coordinates: a monitor from 1920 to
    // 4480 gives x 1920 and width 2560.
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

void BrowserKeys::zoom_to(double level) {
    if (WebView* view = window_.web_view(); view && !same_zoom_level(view->zoom(), level)) view->set_zoom(level);
    // Recorded even when the view already had this level.
    zoom_changed(level);
}

void BrowserKeys::zoom_changed(double level) {
    if (origin_.empty()) return;
    auto path = zoom_path(window_.backend().config().identifier);
    // A failed write keeps the earlier file; the zoom holds for this run all the same.
    if (path) (void)keep_zoom_level(*path, origin_, level);
}

void BrowserKeys::page_shown(const url::Url& address) {
    const std::string origin = address.origin();
    // Only a server's pages have an origin worth a zoom of its own.
    origin_ = origin == "null" ? std::string() : origin;
    WebView* view = window_.web_view();
    if (!view || origin_.empty()) return;
    // Stays at 1.0 when the origin has no entry, so a level of 1.5 from the previous server's page
    // doesn't carry over.
    double level = 1.0;
    if (auto path = zoom_path(window_.backend().config().identifier)) {
        const auto levels = read_zoom_levels(*path);
        if (auto it = levels.find(origin_); it != levels.end()) level = it->second;
    }
    if (!same_zoom_level(view->zoom(), level)) view->set_zoom(level);
}

}  // namespace shell::win32
