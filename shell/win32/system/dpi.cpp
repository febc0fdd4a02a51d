#include "dpi.h"

namespace shell::win32 {

namespace {

// GetProcAddress answers a generic function pointer; the cast through void(*)() says that the
// type is the caller's to know.
template <class Function>
Function function_of(const wchar_t* module, const char* name) {
    HMODULE loaded = GetModuleHandleW(module);
    if (!loaded) loaded = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loaded) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(loaded, name)));
}

struct Functions {
    BOOL(WINAPI* set_awareness_context)(DPI_AWARENESS_CONTEXT) = nullptr;
    HRESULT(WINAPI* set_awareness)(int) = nullptr;  // PROCESS_DPI_AWARENESS
    UINT(WINAPI* dpi_for_system)() = nullptr;
    UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
    HRESULT(WINAPI* dpi_for_monitor)(HMONITOR, int, UINT*, UINT*) = nullptr;  // MONITOR_DPI_TYPE
    BOOL(WINAPI* adjust_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
};

const Functions& functions() {
    static const Functions found = [] {
        Functions f;
        f.set_awareness_context = function_of<decltype(f.set_awareness_context)>(L"user32.dll", "SetProcessDpiAwarenessContext");
        f.set_awareness = function_of<decltype(f.set_awareness)>(L"shcore.dll", "SetProcessDpiAwareness");
        f.dpi_for_system = function_of<decltype(f.dpi_for_system)>(L"user32.dll", "GetDpiForSystem");
        f.dpi_for_window = function_of<decltype(f.dpi_for_window)>(L"user32.dll", "GetDpiForWindow");
        f.dpi_for_monitor = function_of<decltype(f.dpi_for_monitor)>(L"shcore.dll", "GetDpiForMonitor");
        f.adjust_for_dpi = function_of<decltype(f.adjust_for_dpi)>(L"user32.dll", "AdjustWindowRectExForDpi");
        return f;
    }();
    return found;
}

constexpr int process_per_monitor_dpi_aware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
constexpr int monitor_effective_dpi = 0;          // MDT_EFFECTIVE_DPI

}  // namespace

void use_per_monitor_dpi() {
    const Functions& f = functions();
    if (f.set_awareness_context && f.set_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    if (f.set_awareness_context && GetLastError() == ERROR_ACCESS_DENIED) return;  // set already
    if (f.set_awareness && f.set_awareness(process_per_monitor_dpi_aware) != E_INVALIDARG) return;
    SetProcessDPIAware();
}

UINT system_dpi() {
    if (const auto get = functions().dpi_for_system) return get();
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? UINT(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT window_dpi(HWND window) {
    if (!window || !IsWindow(window)) return 0;
    const Functions& f = functions();
    if (f.dpi_for_window) return f.dpi_for_window(window);
    if (f.dpi_for_monitor) {
        UINT x = 0, y = 0;
        if (SUCCEEDED(f.dpi_for_monitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), monitor_effective_dpi, &x,
                                        &y)) &&
            y > 0) {
            return y;
        }
    }
    return system_dpi();
}

BOOL adjust_window_rect_for_dpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi) {
    if (const auto adjust = functions().adjust_for_dpi) return adjust(rect, style, menu, ex_style, dpi);
    if (!rect) return FALSE;
    // The frame the system draws at its own DPI, scaled to the one asked for.
    RECT frame{0, 0, 0, 0};
    if (!AdjustWindowRectEx(&frame, style, menu, ex_style)) return FALSE;
    const UINT at = system_dpi();
    rect->left += MulDiv(frame.left, int(dpi), int(at));
    rect->top += MulDiv(frame.top, int(dpi), int(at));
    rect->right += MulDiv(frame.right, int(dpi), int(at));
    rect->bottom += MulDiv(frame.bottom, int(dpi), int(at));
    return TRUE;
}

}  // namespace shell::win32
