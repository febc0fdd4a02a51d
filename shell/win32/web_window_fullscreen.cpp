// Windows: a page's own full screen (a video, a presentation). The window covers its monitor
// without a frame while the page wants it, and comes back to its size, place and maximized state
// when the page lets go (Escape, the page's own exit, its end). It is the page's, not the
// user's: the window's record keeps the window as it was before it. A window that covers its
// monitor already (the user's own full screen) stays as it is: the page's full screen is inside
// it, and its end leaves the window full screen. The user's F11 while the page's lasts ends the
// page's (browser_keys.cpp).
#include "web_window.h"

namespace shell::win32 {

namespace {

// Whether the window covers its monitor without a caption.
bool covers_its_monitor(HWND window) {
    if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) return false;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT frame{};
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info) || !GetWindowRect(window, &frame)) {
        return false;
    }
    return EqualRect(&frame, &info.rcMonitor) != FALSE;
}

}  // namespace

void WebWindow::page_fullscreen(bool fullscreen) {
    page_wants_fullscreen_ = fullscreen;
    if (fullscreen) {
        if (page_fullscreen_ || covers_its_monitor(window_)) return;
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info)) return;
        PageFullscreen before;
        before.style = GetWindowLongPtrW(window_, GWL_STYLE);
        before.ex_style = GetWindowLongPtrW(window_, GWL_EXSTYLE);
        before.placement.length = sizeof before.placement;
        if (!GetWindowPlacement(window_, &before.placement)) return;
        // What the record holds now is the window's as it was: it is written as that from here.
        settle_state();
        page_fullscreen_ = before;
        SetWindowLongPtrW(window_, GWL_STYLE, (before.style & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
        SetWindowLongPtrW(window_, GWL_EXSTYLE, before.ex_style & ~(WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE));
        const RECT& screen = info.rcMonitor;
        SetWindowPos(window_, HWND_TOP, screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        return;
    }
    if (!page_fullscreen_) return;
    const PageFullscreen before = *page_fullscreen_;
    page_fullscreen_.reset();
    SetWindowLongPtrW(window_, GWL_STYLE, before.style);
    SetWindowLongPtrW(window_, GWL_EXSTYLE, before.ex_style);
    WINDOWPLACEMENT placement = before.placement;
    // A hidden window stays hidden; a shown one comes back as it was shown.
    if (!IsWindowVisible(window_)) placement.showCmd = SW_HIDE;
    SetWindowPlacement(window_, &placement);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void WebWindow::leave_page_fullscreen() {
    if (!page_wants_fullscreen_) return;
    // As the page's own Escape: the engine tells of its end, which finds the window back already.
    if (web_view_) web_view_->execute_script("if (document.fullscreenElement) Document.prototype.exitFullscreen.call(document);");
    page_fullscreen(false);
}

}  // namespace shell::win32
