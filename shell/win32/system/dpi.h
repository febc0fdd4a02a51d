// The monitors' DPI, through the functions of the Windows versions that have them, looked up at
// run time: a program that imports them does not start at all on a Windows without them (the
// system shows its own entry-point error instead of any message of the program's). Each falls
// back on what older versions have. Internal to shell/win32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace shell::win32 {

// The process's windows in the pixels of the monitor each is on: per-monitor (v2) awareness
// (Windows 10 1703), else per-monitor awareness (8.1), else the system's DPI (Vista). A process
// that was set up otherwise already (by its manifest) keeps what it has.
void use_per_monitor_dpi();

// The DPI of the primary monitor (GetDpiForSystem, Windows 10 1607; else the screen's).
UINT system_dpi();

// The DPI of the monitor the window is on (GetDpiForWindow, Windows 10 1607; else the
// monitor's, 8.1; else the system's); 0 for no window.
UINT window_dpi(HWND window);

// AdjustWindowRectExForDpi (Windows 10 1607); else AdjustWindowRectEx, whose frame is the
// system DPI's, scaled to the one asked for.
BOOL adjust_window_rect_for_dpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi);

}  // namespace shell::win32
