// A window of the application: a top-level Win32 window filled by one web view (web_view.h),
// with what the window does by itself (closing, its size in the screen's pixels at its DPI, its
// geometry for the window-state service, reloading a page whose process died, the response
// limit of navigate_within) and its answers to the web view's events. Internal to shell/win32;
// main thread only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/app.h>
#include <shell/detail/backend.h>
#include <shell/detail/window_state.h>

#include "permission_prompt.h"
#include "browser_keys.h"
#include <shell/win32/web_view.h>

namespace shell::win32 {

class Win32Backend;

// The window class of the application's windows.
inline constexpr wchar_t web_window_class[] = L"TovenmarkDesktopWindow";

// The offer for a page that doesn't answer: its words, and how long after the engine's first
// report it comes (as on the other desktops).
inline constexpr std::string_view unresponsive_text = "The page isn't responding.";
inline constexpr std::string_view wait_label = "Wait";
inline constexpr std::string_view reload_label = "Reload";
inline constexpr std::chrono::milliseconds unresponsive_offer_delay{2000};
// Its height in device-independent pixels.
inline constexpr int offer_height = 36;

// One gesture of the user hands at most one address to the system: what else the page asks for,
// flagged as the user's, within this time of the first is the same gesture's.
inline constexpr std::chrono::milliseconds gesture_span{1000};

class WebWindow {
public:
    // Makes the window (hidden) and its web view; fails with the system's text.
    static Result<std::unique_ptr<WebWindow>> create(Win32Backend& backend, const WindowConfig& config);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const { return config_.label; }
    Win32Backend& backend() const { return backend_; }
    const WindowConfig& config() const { return config_; }
    HWND window() const { return window_; }
    WebView* web_view() const { return web_view_.get(); }

    void apply(detail::WindowOp op);
    Result<url::Url> current_url() const;
    // Asks the window's navigation hook about the shell's own load.
    bool ask_navigation_hook(const url::Url& target);
    // Loads the address the hook has allowed, as the shell's own load.
    void load(const url::Url& target);
    // The first response of the load must come within the limit; else the load is stopped and
    // reported to on_load_failed.
    void limit_first_response(const url::Url& target, std::chrono::milliseconds limit);

    // The window-state service: the record comes back when the window is made, follows its
    // geometry, and is written when it settles, closes or hides (web_window_state.cpp).
    void restore_state(const detail::WindowRecord& record, std::uint32_t flags);
    const detail::WindowRecord& state() const { return state_; }
    void capture_state();
    void settle_state();

    // The close button, Alt+F4: the program is asked, and the window goes unless it prevents it.
    void close();

    // Whether the page shows something full screen now (as the engine last told it), whether
    // or not the window had to cover its monitor for it.
    bool page_in_fullscreen() const { return page_wants_fullscreen_; }
    // The user ends the page's full screen (F11 while it lasts): the page is told to leave it,
    // and the window comes back to what it was before the page asked.
    void leave_page_fullscreen();

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    WebWindow(Win32Backend& backend, const WindowConfig& config);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    // The window's answers to its web view's events (web_window_events.cpp).
    WebViewEvents events();
    void fit_web_view();
    void geometry_changed();
    void response_limit_passed();
    void process_failed();
    // Whether a page's request flagged as the user's still has a gesture to spend (see
    // gesture_span); one not flagged never has.
    bool spend_gesture(bool user_initiated);
    // The offer for a page that doesn't answer (web_window_offer.cpp).
    void page_unresponsive();
    void page_responsive();
    void show_offer(bool show);
    void offer_answered(bool reload);
    UINT dpi() const;
    // The frame's size for this inner size in device-independent pixels, at the window's DPI.
    SIZE frame_size_for(double width, double height) const;

    Win32Backend& backend_;
    WindowConfig config_;
    HWND window_ = nullptr;
    std::unique_ptr<WebView> web_view_;
    // The load whose first response must come within its limit (navigate_within).
    std::optional<url::Url> limited_load_;
    std::chrono::milliseconds limited_for_{0};  // the limit of limited_load_
    bool show_maximized_ = false;  // the record said so: the first Show maximizes
    bool shown_once_ = false;
    detail::WindowRecord state_;
    std::optional<std::chrono::steady_clock::time_point> crash_reload_at_;
    // The page doesn't answer (reported by the engine, not yet answering again), and the bar
    // that offers to wait or reload, made when it is first shown.
    std::optional<std::chrono::steady_clock::time_point> gesture_spent_at_;
    bool navigation_gesture_ = false;  // the top-level navigation under way had one
    bool unresponsive_ = false;
    struct Offer {
        HWND bar = nullptr;
        HWND text = nullptr;
        HWND wait = nullptr;
        HWND reload = nullptr;
    };
    std::optional<Offer> offer_;
    bool offer_shown_ = false;
    // The page's own full screen (web_window_fullscreen.cpp): the window covers its monitor
    // without a frame while it lasts, and comes back as it was; it is never the window's
    // recorded state. What the window was before it, while it lasts.
    void page_fullscreen(bool fullscreen);
    struct PageFullscreen {
        LONG_PTR style = 0;
        LONG_PTR ex_style = 0;
        WINDOWPLACEMENT placement{};
    };
    std::optional<PageFullscreen> page_fullscreen_;
    bool page_wants_fullscreen_ = false;
    // The user's full screen (F11) was the window's when the program last ended: the first
    // showing brings it back.
    bool show_fullscreen_ = false;
    // The window's questions about the page's permission requests (permission_prompt.h).
    std::unique_ptr<PermissionPrompt> prompt_;
    // The page's script dialogs open now (script_dialogs.h); shared with the dialogs, which may
    // outlast the window.
    std::shared_ptr<int> dialogs_open_ = std::make_shared<int>(0);
    // Whether the page waits for its user (a question of the window's is open): a page that
    // does isn't offered to be given up.
    bool page_waits_on_user() const;
    BrowserKeys keys_{*this};
};

}  // namespace shell::win32
