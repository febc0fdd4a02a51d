// The window's record for the window-state service (see below).
#include "web_window.h"

#include <cmath>
#include <vector>

#include "web_window_parts.h"
#include "win32_backend.h"

namespace shell::win32 {

using namespace window_parts;

namespace {

// A changed geometry is written once it has stayed put this long.
constexpr UINT state_settle_ms = 400;

// The work areas of the monitors (the screen less the taskbar) in screen pixels, the primary's
// index, and for each its offset from screen to workspace coordinates (which
// GetWindowPlacement and SetWindowPlacement use: relative to the work area's corner of the
// primary monitor).
struct Monitors {
    std::vector<detail::ScreenArea> areas;
    std::size_t primary = 0;
};

Monitors monitors() {
    Monitors found;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            auto& found = *reinterpret_cast<Monitors*>(data);
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (!GetMonitorInfoW(monitor, &info)) return TRUE;
            const RECT& work = info.rcWork;
            if (work.right <= work.left || work.bottom <= work.top) return TRUE;
            if (info.dwFlags & MONITORINFOF_PRIMARY) found.primary = found.areas.size();
            found.areas.push_back({work.left, work.top, work.right - work.left, work.bottom - work.top});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Workspace coordinates are relative to the primary monitor's work area; screen coordinates to
// its whole area. They differ by the taskbar when it is at the top or on the left.
POINT workspace_offset() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) return {0, 0};
    return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

}  // namespace

// The window's record for the window-state service: the inner size in device-independent pixels
// (as on every platform), the frame's place in the screen's pixels.

void WebWindow::restore_state(const detail::WindowRecord& record, std::uint32_t flags) {
    state_ = record;
    const UINT at = dpi();

    detail::WindowRecord geometry;
    if ((flags & detail::window_state_flag::size) && record.width && record.height) {
        geometry.width = device_pixels(*record.width, at);
        geometry.height = device_pixels(*record.height, at);
    }
    if ((flags & detail::window_state_flag::position) && record.x && record.y) {
        geometry.x = record.x;
        geometry.y = record.y;
    }
    if (geometry.width || geometry.x) {
        // The size and place come back as far as they suit the monitors there are now: never
        // larger than a work area, and with enough of the window on one to be usable.
        const Monitors found = monitors();
        const RECT frame = non_client(at);
        const detail::RestoredPlace place = detail::restored_place(
            geometry, device_pixels(config_.width, at), device_pixels(config_.height, at),
            config_.min_width ? device_pixels(*config_.min_width, at) : 1,
            config_.min_height ? device_pixels(*config_.min_height, at) : 1, found.areas, found.primary);
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        GetWindowPlacement(window_, &placement);
        RECT& normal = placement.rcNormalPosition;
        const POINT offset = workspace_offset();
        LONG left = normal.left, top = normal.top;
        if (place.x && place.y) {
            left = *place.x - offset.x;
            top = *place.y - offset.y;
        }
        normal.left = left;
        normal.top = top;
        normal.right = left + place.width + (frame.right - frame.left);
        normal.bottom = top + place.height + (frame.bottom - frame.top);
        placement.showCmd = SW_HIDE;  // every window is shown when it is made, by apply(Show)
        placement.flags = 0;
        SetWindowPlacement(window_, &placement);
        // What is recorded next is what the window got, also while it stays maximized.
        if (geometry.width) {
            state_.width = static_cast<int>(std::lround(dips_of(place.width, at)));
            state_.height = static_cast<int>(std::lround(dips_of(place.height, at)));
        }
        if (place.x && place.y) {
            state_.x = place.x;
            state_.y = place.y;
        }
    }
    if ((flags & detail::window_state_flag::maximized) && record.maximized && *record.maximized) {
        show_maximized_ = true;
    }
    if ((flags & detail::window_state_flag::fullscreen) && record.fullscreen && *record.fullscreen) {
        show_fullscreen_ = true;
    }
    // A recorded visibility is never used to hide: every window is shown when it is made. The
    // windows always have their frame when not full screen; only the user's F11 is kept.
}

void WebWindow::capture_state() {
    // The user's full screen (F11) is kept for the next start; it is no size of the window's:
    // the record keeps the one before, which the window comes back to when it leaves it.
    if (keys_.fullscreen()) {
        state_.fullscreen = true;
        return;
    }
    detail::WindowRecord& state = state_;
    state.decorated = (GetWindowLongPtrW(window_, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
    state.visible = IsWindowVisible(window_) != FALSE;
    state.fullscreen = false;
    // The page's full screen is the page's: the record keeps the window as it was before it.
    if (page_fullscreen_) {
        state.decorated = true;
        return;
    }
    if (!IsWindowVisible(window_)) return;

    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window_, &placement)) return;
    state.maximized = IsZoomed(window_) != FALSE ||
                      (IsIconic(window_) && (placement.flags & WPF_RESTORETOMAXIMIZED));
    // Size and place are those of the window when neither maximized nor minimized (the
    // placement's normal rectangle), so that it comes back there when it leaves those states.
    const RECT& normal = placement.rcNormalPosition;
    const UINT at = dpi();
    const RECT frame = non_client(at);
    const int inner_width = (normal.right - normal.left) - (frame.right - frame.left);
    const int inner_height = (normal.bottom - normal.top) - (frame.bottom - frame.top);
    if (inner_width > 0 && inner_height > 0) {
        state.width = static_cast<int>(std::lround(dips_of(inner_width, at)));
        state.height = static_cast<int>(std::lround(dips_of(inner_height, at)));
    }
    const POINT offset = workspace_offset();
    state.x = normal.left + offset.x;
    state.y = normal.top + offset.y;
}

void WebWindow::settle_state() {
    KillTimer(window_, settle_timer);
    capture_state();
}

void WebWindow::geometry_changed() {
    if (!backend_.keeps_window_state()) return;
    SetTimer(window_, settle_timer, state_settle_ms, nullptr);
}

}  // namespace shell::win32
