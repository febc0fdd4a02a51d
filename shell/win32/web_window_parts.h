// What the files of a window (web_window.h) share: its timers, its frame's style and the
// conversions between device-independent pixels and the screen's at a DPI. Internal to
// shell/win32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cmath>

#include "system/dpi.h"

namespace shell::win32::window_parts {

// The window's timers.
constexpr UINT_PTR settle_timer = 1;        // its geometry has stayed put (web_window_state.cpp)
constexpr UINT_PTR response_timer = 2;      // the first response's limit (navigate_within)
constexpr UINT_PTR unresponsive_timer = 3;  // the busy page's offer is due (web_window_offer.cpp)

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = 0;

inline int device_pixels(double dips, UINT dpi) {
    return static_cast<int>(std::lround(std::max(1.0, dips) * dpi / USER_DEFAULT_SCREEN_DPI));
}

inline double dips_of(int pixels, UINT dpi) { return static_cast<double>(pixels) * USER_DEFAULT_SCREEN_DPI / dpi; }

// The non-client part of a frame at this DPI: what AdjustWindowRectExForDpi adds to an inner
// rectangle.
inline RECT non_client(UINT dpi) {
    RECT frame{0, 0, 0, 0};
    adjust_window_rect_for_dpi(&frame, window_style, FALSE, window_ex_style, dpi);
    return frame;
}

}  // namespace shell::win32::window_parts
