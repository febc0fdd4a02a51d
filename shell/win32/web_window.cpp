// Windows: a top-level window holding one web view, its requests, the close button and the
// loads of its page. Its answers to the web view's events are in web_window_events.cpp, the busy
// page's offer in web_window_offer.cpp, the record for the window-state service in
// web_window_state.cpp, the page's full screen in web_window_fullscreen.cpp.
#include "web_window.h"

#include <algorithm>
#include <cstdio>

#include <shell/detail/error_text.h>
#include <shell/detail/wide_text.h>

#include "web_window_parts.h"
#include "win32_backend.h"

namespace shell::win32 {

using detail::WindowOp;
using namespace window_parts;

namespace {

// The page's process ended without being asked to: the page is loaded again, so that the window
// doesn't stay blank. A process that fails again this soon after such a reload isn't reloaded
// once more, which would only repeat the crash: the window's page-lost hook chooses what it
// shows instead.
constexpr std::chrono::seconds crash_reload_quiet{10};

HICON executable_icon(int width, int height) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, width, height,
                                         LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The window.

WebWindow::WebWindow(Win32Backend& backend, const WindowConfig& config) : backend_(backend), config_(config) {}

Result<std::unique_ptr<WebWindow>> WebWindow::create(Win32Backend& backend, const WindowConfig& config) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExW(instance, web_window_class, &existing)) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = &WebWindow::window_proc;
        window_class.hInstance = instance;
        window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        window_class.lpszClassName = web_window_class;
        // The executable's icon, in the sizes the system asks for (the title bar's and Alt+Tab's).
        window_class.hIcon = executable_icon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
        window_class.hIconSm = executable_icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
        if (!RegisterClassExW(&window_class)) {
            return std::unexpected("the window class can't be registered: " + detail::windows_error_text(GetLastError()));
        }
    }

    std::unique_ptr<WebWindow> created(new WebWindow(backend, config));
    // The frame is sized for the primary monitor's DPI first; the window's own DPI, once it has
    // one, gives the inner size its exact pixels (below).
    const UINT system_dpi = shell::win32::system_dpi();
    const RECT frame = non_client(system_dpi);
    HWND window = CreateWindowExW(
        window_ex_style, web_window_class, detail::to_wide(config.title).c_str(), window_style, CW_USEDEFAULT,
        CW_USEDEFAULT, device_pixels(config.width, system_dpi) + (frame.right - frame.left),
        device_pixels(config.height, system_dpi) + (frame.bottom - frame.top), nullptr, nullptr, instance,
        created.get());
    if (!window) return std::unexpected("the window can't be made: " + detail::windows_error_text(GetLastError()));
    created->window_ = window;
    created->prompt_ = std::make_unique<PermissionPrompt>(window);
    const SIZE size = created->frame_size_for(config.width, config.height);
    SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    WebViewSetup setup;
    setup.parent = window;
    setup.document_scripts = backend.document_scripts(config);
    created->web_view_ = backend.engine()->create(setup, created->events());
    if (!created->web_view_) return std::unexpected("the web view can't be made");
    created->fit_web_view();
    return created;
}

WebWindow::~WebWindow() {
    // The web view goes first, while its parent is still there; nothing of the window runs after.
    if (window_) {
        KillTimer(window_, settle_timer);
        KillTimer(window_, response_timer);
        KillTimer(window_, unresponsive_timer);
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    }
    // Open questions are refused while the page can still hear of it.
    prompt_.reset();
    web_view_.reset();
    if (window_) DestroyWindow(window_);
}

UINT WebWindow::dpi() const {
    const UINT value = window_ ? window_dpi(window_) : 0;
    return value ? value : USER_DEFAULT_SCREEN_DPI;
}

SIZE WebWindow::frame_size_for(double width, double height) const {
    const UINT at = dpi();
    RECT frame{0, 0, device_pixels(width, at), device_pixels(height, at)};
    adjust_window_rect_for_dpi(&frame, window_style, FALSE, window_ex_style, at);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

LRESULT CALLBACK WebWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    if (!self->window_) self->window_ = window;
    return self->handle(message, wparam, lparam);
}

LRESULT WebWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    static const UINT taskbar_button_created = RegisterWindowMessageW(L"TaskbarButtonCreated");
    if (message == taskbar_button_created && taskbar_button_created != 0) {
        backend_.taskbar_button_created(window_);
        return 0;
    }
    switch (message) {
        case WM_SIZE:
            fit_web_view();
            geometry_changed();
            return 0;
        case WM_MOVE:
            geometry_changed();
            return 0;
        case WM_GETMINMAXINFO: {
            if (!config_.min_width && !config_.min_height) break;
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const SIZE minimum = frame_size_for(config_.min_width.value_or(1), config_.min_height.value_or(1));
            if (config_.min_width) limits->ptMinTrackSize.x = minimum.cx;
            if (config_.min_height) limits->ptMinTrackSize.y = minimum.cy;
            return 0;
        }
        case WM_DPICHANGED: {
            // The system's suggestion keeps the window's inner size in device-independent pixels
            // on the monitor it moved to.
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SHOWWINDOW:
            if (web_view_) web_view_->set_visible(wparam != FALSE);
            break;
        case WM_SETFOCUS:
            if (web_view_) web_view_->focus();
            return 0;
        case WM_TIMER:
            if (wparam == settle_timer) {
                KillTimer(window_, settle_timer);
                settle_state();
                backend_.write_window_state_record();
                return 0;
            }
            if (wparam == response_timer) {
                KillTimer(window_, response_timer);
                response_limit_passed();
                return 0;
            }
            if (wparam == unresponsive_timer) {
                KillTimer(window_, unresponsive_timer);
                if (unresponsive_ && page_waits_on_user()) {
                    // Asked again once the user has answered, if the page still doesn't.
                    SetTimer(window_, unresponsive_timer, static_cast<UINT>(unresponsive_offer_delay.count()), nullptr);
                } else if (unresponsive_) {
                    show_offer(true);
                }
                return 0;
            }
            break;
        case WM_COMMAND:
            if (prompt_ && prompt_->command(reinterpret_cast<HWND>(lparam))) return 0;
            if (offer_ && reinterpret_cast<HWND>(lparam) == offer_->wait) {
                offer_answered(false);
                return 0;
            }
            if (offer_ && reinterpret_cast<HWND>(lparam) == offer_->reload) {
                offer_answered(true);
                return 0;
            }
            break;
        case WM_CLOSE:
            close();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

void WebWindow::fit_web_view() {
    RECT client{};
    GetClientRect(window_, &client);
    if (offer_shown_) {
        // The offer is a bar across the top, above the page.
        const UINT at = dpi();
        const int height = device_pixels(offer_height, at);
        const int margin = device_pixels(6, at);
        const int button = device_pixels(80, at);
        const int inner = height - 2 * margin;
        MoveWindow(offer_->bar, 0, 0, client.right, height, TRUE);
        MoveWindow(offer_->text, margin, margin, std::max(0L, client.right - 2 * button - 4 * margin), inner, TRUE);
        MoveWindow(offer_->wait, client.right - 2 * button - 2 * margin, margin, button, inner, TRUE);
        MoveWindow(offer_->reload, client.right - button - margin, margin, button, inner, TRUE);
        client.top = std::min(client.bottom, static_cast<LONG>(height));
    }
    if (web_view_) web_view_->set_bounds(client);
    // The permission question floats over the page, below the offer when both show.
    if (prompt_) prompt_->layout(offer_shown_ ? static_cast<int>(client.top) : 0, dpi());
}

bool WebWindow::spend_gesture(bool user_initiated) {
    // The engine flags every navigation and new window that a click's handler starts, and
    // shows the program none of the user's input: the first flagged one takes the gesture, and
    // those that follow it within the gesture's time are the same click's.
    if (!user_initiated) return false;
    const auto now = std::chrono::steady_clock::now();
    if (gesture_spent_at_ && now - *gesture_spent_at_ < gesture_span) return false;
    gesture_spent_at_ = now;
    return true;
}

void WebWindow::process_failed() {
    page_responsive();  // a page that has ended needs no offer to wait for it
    const auto now = std::chrono::steady_clock::now();
    std::optional<url::Url> address = web_view_->current_url();
    const std::string shown = address ? address->href() : std::string("no address");
    if ((crash_reload_at_ && now - *crash_reload_at_ < crash_reload_quiet) || !address) {
        std::fprintf(stderr, "The page of window \"%s\" (%s) ended its process again; it is not reloaded.\n",
                     label().c_str(), shown.c_str());
        if (config_.on_page_lost) {
            auto hook = config_.on_page_lost;
            hook(address);
        }
        return;
    }
    crash_reload_at_ = now;
    std::fprintf(stderr, "The page of window \"%s\" (%s) ended its process; loading it again.\n", label().c_str(),
                 shown.c_str());
    // The page it showed had passed the hook: loading it again is the shell's own load.
    load(*address);
}

void WebWindow::apply(WindowOp op) {
    switch (op) {
        case WindowOp::Show:
            if (!shown_once_ && show_maximized_) {
                ShowWindow(window_, SW_SHOWMAXIMIZED);
            } else {
                ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
            }
            // Full screen over the window as it was placed, which it comes back to after F11.
            if (!shown_once_ && show_fullscreen_ && !keys_.fullscreen()) keys_.enter_fullscreen();
            shown_once_ = true;
            SetForegroundWindow(window_);
            break;
        case WindowOp::Hide:
            // The record is taken while the window still shows, so it keeps the geometry.
            settle_state();
            ShowWindow(window_, SW_HIDE);
            state_.visible = false;
            backend_.write_window_state_record();
            break;
        case WindowOp::Unminimize:
            if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
            break;
        case WindowOp::Focus:
            SetForegroundWindow(window_);
            SetFocus(window_);
            if (web_view_) web_view_->focus();
            break;
        case WindowOp::Minimize:
            ShowWindow(window_, SW_MINIMIZE);
            break;
    }
}

Result<url::Url> WebWindow::current_url() const {
    std::optional<url::Url> address = web_view_ ? web_view_->current_url() : std::nullopt;
    if (!address) return std::unexpected("the window has no address yet");
    return *address;
}

bool WebWindow::ask_navigation_hook(const url::Url& target) {
    if (!config_.on_navigation) return true;
    auto hook = config_.on_navigation;
    return hook(target);
}

void WebWindow::load(const url::Url& target) {
    // A load of a web address that replaces a limited one takes its place and its limit, which
    // starts again for it (a link that came while the hand-over waited); any other ends it.
    const bool web = target.scheme() == "http" || target.scheme() == "https";
    if (limited_load_ && web) {
        limit_first_response(target, limited_for_);
    } else {
        limited_load_.reset();
        KillTimer(window_, response_timer);
    }
    web_view_->navigate(target);
}

void WebWindow::limit_first_response(const url::Url& target, std::chrono::milliseconds limit) {
    limited_load_ = target;
    limited_for_ = limit;
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    SetTimer(window_, response_timer, static_cast<UINT>(ms), nullptr);
}

void WebWindow::response_limit_passed() {
    if (!limited_load_) return;
    const url::Url target = *limited_load_;
    limited_load_.reset();
    std::fprintf(stderr, "%s did not answer in time; its load is stopped.\n", target.href().c_str());
    web_view_->stop();
    if (config_.on_load_failed) {
        auto hook = config_.on_load_failed;
        hook(target);
    }
}

void WebWindow::close() {
    // The run event's handler and destroy_window may end this window: only the backend and the
    // label are used after them.
    Win32Backend& backend = backend_;
    const std::string label = this->label();
    if (!backend.close_requested(label)) return;
    // Out of the window's own message handling before it goes.
    (void)detail::Lifeline(backend).post([label](Win32Backend& backend) {
        backend.destroy_window(label);
        // With its last window closed the application has nothing left to show.
        if (!backend.has_windows()) backend.exit_now(0);
    });
}

// ---------------------------------------------------------------------------------------------
// The backend's map of windows.

WebWindow* Win32Backend::find_window(HWND window) {
    for (auto& [label, entry] : windows_) {
        if (entry->window() == window) return entry.get();
    }
    return nullptr;
}

std::vector<std::string> Win32Backend::document_scripts(const WindowConfig& config) const {
    // The engine knows its command script, the one that goes to every frame, by its text.
    std::vector<std::string> scripts;
    for (detail::PageScript& script : page_scripts(config)) scripts.push_back(std::move(script.source));
    return scripts;
}

Result<void> Win32Backend::create_window_now(const WindowConfig& config) {
    if (!started() || !engine_) return std::unexpected("windows can only be created once the application runs");
    auto first_page = first_page_of_new_window(config);
    if (!first_page) return std::unexpected(first_page.error());

    auto made = WebWindow::create(*this, config);
    if (!made) return std::unexpected(made.error());
    WebWindow& created = windows_.add(config.label, std::move(*made));
    restore_window_state(created.label());
    return open_first_page(created.label(), *first_page);
}

void Win32Backend::destroy_window(std::string_view label) {
    // Out of the map before it goes, so that nothing finds it while it does.
    std::unique_ptr<WebWindow> entry = windows_.take(label);
    if (!entry) return;
    window_going(entry->window());
    entry.reset();
}

}  // namespace shell::win32
