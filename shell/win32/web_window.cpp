// Windows: a top-level window holding one web view, its requests, the web view's events, the
// close button and the window-state service.
#include "web_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <shell/assets.h>
#include <shell/detail/wide_text.h>

#include <shell/detail/error_text.h>
#include "script_dialogs.h"
#include "downloads.h"
#include "system/dpi.h"
#include "win32_backend.h"

namespace shell::win32 {

using detail::WindowOp;

namespace {

// A changed geometry is written once it has stayed put this long.
constexpr UINT state_settle_ms = 400;
constexpr UINT_PTR settle_timer = 1;
constexpr UINT_PTR response_timer = 2;
constexpr UINT_PTR unresponsive_timer = 3;

// The page's process ended without being asked to: the page is loaded again, so that the window
// doesn't stay blank. A process that fails again this soon after such a reload isn't reloaded
// once more, which would only repeat the crash: the window's page-lost hook chooses what it
// shows instead.
constexpr std::chrono::seconds crash_reload_quiet{10};

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = 0;

int device_pixels(double dips, UINT dpi) {
    return static_cast<int>(std::lround(std::max(1.0, dips) * dpi / USER_DEFAULT_SCREEN_DPI));
}

double dips_of(int pixels, UINT dpi) { return static_cast<double>(pixels) * USER_DEFAULT_SCREEN_DPI / dpi; }

// The non-client part of a frame at this DPI: what AdjustWindowRectExForDpi adds to an inner
// rectangle.
RECT non_client(UINT dpi) {
    RECT frame{0, 0, 0, 0};
    adjust_window_rect_for_dpi(&frame, window_style, FALSE, window_ex_style, dpi);
    return frame;
}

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

// ---------------------------------------------------------------------------------------------
// A page that keeps its process busy (a script that never ends) can't paint or answer, but the
// window around it can: once the engine has found it unresponsive for a while, a bar says so and
// offers to wait or to reload. The engine tells it again every few seconds while it lasts; only
// the end of the page's process is a lost page.

void WebWindow::page_unresponsive() {
    const bool first = !unresponsive_;
    unresponsive_ = true;
    if (first && !offer_shown_) {
        SetTimer(window_, unresponsive_timer, static_cast<UINT>(unresponsive_offer_delay.count()), nullptr);
    }
}

bool WebWindow::page_waits_on_user() const { return (prompt_ && prompt_->asking()) || *dialogs_open_ > 0; }

void WebWindow::page_responsive() {
    unresponsive_ = false;
    KillTimer(window_, unresponsive_timer);
    show_offer(false);
}

void WebWindow::offer_answered(bool reload) {
    show_offer(false);
    if (reload) {
        unresponsive_ = false;
        KillTimer(window_, unresponsive_timer);
        if (web_view_) web_view_->reload();
        return;
    }
    // Waiting: asked again if it still doesn't answer after another while.
    if (unresponsive_) {
        SetTimer(window_, unresponsive_timer, static_cast<UINT>(unresponsive_offer_delay.count()), nullptr);
    }
}

void WebWindow::show_offer(bool show) {
    if (!show) {
        if (offer_shown_) {
            offer_shown_ = false;
            for (HWND part : {offer_->bar, offer_->text, offer_->wait, offer_->reload}) ShowWindow(part, SW_HIDE);
            fit_web_view();
        }
        return;
    }
    if (!offer_) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        Offer made;
        // The bar is a sibling of the web view above it; its buttons tell this window.
        made.bar = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_NOTIFY, 0, 0, 0, 0, window_, nullptr, instance, nullptr);
        made.text = CreateWindowExW(0, L"STATIC", detail::to_wide(unresponsive_text).c_str(), WS_CHILD | SS_CENTERIMAGE,
                                    0, 0, 0, 0, window_, nullptr, instance, nullptr);
        made.wait = CreateWindowExW(0, L"BUTTON", detail::to_wide(wait_label).c_str(), WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
                                    0, 0, 0, 0, window_, nullptr, instance, nullptr);
        made.reload = CreateWindowExW(0, L"BUTTON", detail::to_wide(reload_label).c_str(),
                                      WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, window_, nullptr,
                                      instance, nullptr);
        if (!made.bar || !made.text || !made.wait || !made.reload) {
            for (HWND part : {made.bar, made.text, made.wait, made.reload}) {
                if (part) DestroyWindow(part);
            }
            return;
        }
        const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
        for (HWND part : {made.text, made.wait, made.reload}) SendMessageW(part, WM_SETFONT, font, FALSE);
        offer_ = made;
    }
    offer_shown_ = true;
    ShowWindow(offer_->bar, SW_SHOW);
    for (HWND part : {offer_->text, offer_->wait, offer_->reload}) {
        ShowWindow(part, SW_SHOW);
        SetWindowPos(part, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    fit_web_view();
}

WebViewEvents WebWindow::events() {
    // The handlers find the window by its label when they run: each may come after the window
    // has gone (a posted answer), and none destroys the web view while the engine is inside a
    // callback (the hooks that may are run from posted tasks).
    WebViewEvents events;
    const std::string label = config_.label;
    detail::Lifeline<Win32Backend> lifeline(backend_);
    auto later = [lifeline, label](std::function<void(WebWindow&)> task) {
        (void)lifeline.post([label, task = std::move(task)](Win32Backend& backend) {
            if (WebWindow* window = backend.find_window(label)) task(*window);
        });
    };

    events.created = [] {};
    // A window without its web view would stay blank: the user is told, and the program ends.
    events.creation_failed = [lifeline](std::string message) {
        (void)lifeline.post([message = std::move(message)](Win32Backend& backend) { backend.web_engine_failed(message); });
    };
    // The engine asks about the page's loads only: the shell's own (navigate()) have passed the
    // hook already.
    events.navigation_starting = [this](const url::Url& target, bool user_initiated, bool redirect) {
        // The built-in pages are the shell's: a page may go to one only from another, and no
        // server's redirect leads to one.
        if (is_builtin_origin(target)) {
            const std::optional<url::Url> shown = web_view_->current_url();
            if (redirect || !shown || !is_builtin_origin(*shown)) return false;
        }
        // A redirect goes on with the gesture its navigation started with.
        const bool gesture = redirect ? navigation_gesture_ : spend_gesture(user_initiated);
        if (!redirect) navigation_gesture_ = gesture;
        if (!config_.on_navigation) return true;
        auto hook = config_.on_navigation;
        return backend_.run_hook(gesture, [&] { return hook(target); });
    };
    events.external_scheme_requested = [this](const url::Url& target, bool user_initiated) {
        if (!config_.on_navigation) return;
        auto hook = config_.on_navigation;
        backend_.run_hook(spend_gesture(user_initiated), [&] { return hook(target); });
    };
    events.new_window_requested = [this](const url::Url& target, bool user_initiated) {
        if (!config_.on_new_window) return;
        auto hook = config_.on_new_window;
        backend_.run_hook(spend_gesture(user_initiated), [&] {
            hook(target);
            return true;
        });
    };
    events.download_starting = [this](const DownloadStart& start) {
        return start_download(backend_, config_.label, start);
    };
    events.key_pressed = [this](const KeyPress& key) { return keys_.key_pressed(key, unresponsive_); };
    events.page_left_key = [this](const KeyPress& key) { keys_.page_left_key(key); };
    events.zoom_changed = [this](double level) { keys_.zoom_changed(level); };
    // A blank window only at the user's gesture, which its first address then goes with.
    events.blank_window_requested = [this](bool user_initiated) {
        return config_.on_new_window && spend_gesture(user_initiated);
    };
    events.blank_window_navigated = [this](const url::Url& target) {
        if (!config_.on_new_window) return;
        auto hook = config_.on_new_window;
        backend_.run_hook(true, [&] {
            hook(target);
            return true;
        });
    };
    // The hook says whether the user may be asked at all; the window asks (permission_prompt.h).
    events.permission_requested = [this, label](const PermissionRequest& request, std::function<void(bool)> settle) {
        PermissionAnswer answer = PermissionAnswer::Refuse;
        Win32Backend& backend = backend_;
        if (config_.on_permission_request) {
            auto hook = config_.on_permission_request;
            answer = hook(request);
        }
        // The hook may have ended the window.
        WebWindow* still = backend.find_window(label);
        if (answer != PermissionAnswer::AskUser || !still || !still->prompt_) {
            settle(false);
            return;
        }
        still->prompt_->ask(request, std::move(settle));
    };
    events.response_started = [this](const url::Url& address) {
        keys_.page_shown(address);
        // A new document: the questions of the one it replaces are refused.
        if (prompt_) prompt_->page_changed();
        // The page has begun to arrive: the limit is met.
        limited_load_.reset();
        KillTimer(window_, response_timer);
    };
    events.navigation_completed = [this, later](const url::Url& address, bool reached) {
        // A hand-over (navigate_within) whose page never began to arrive (a refused redirect, an
        // answer without content, a download) leaves the window nothing of the server's to show.
        const bool without_page = limited_load_.has_value();
        limited_load_.reset();
        KillTimer(window_, response_timer);
        if ((reached && !without_page) || !config_.on_load_failed) return;
        later([address](WebWindow& window) {
            auto hook = window.config_.on_load_failed;
            if (hook) hook(address);
        });
    };
    events.process_failed = [later] {
        later([](WebWindow& window) {
            window.page_fullscreen(false);  // a page that has ended has no full screen
            window.process_failed();
        });
    };
    // A page's dialog is shown from the message loop, outside the engine's handler, and the page
    // waits for it: no offer to give the page up comes while it shows.
    events.script_dialog = [lifeline, label](const ScriptDialog& dialog,
                                             std::function<void(bool, std::string)> answer) {
        (void)lifeline.post([label, dialog, answer](Win32Backend& backend) {
            WebWindow* window = backend.find_window(label);
            if (!window) {
                answer(false, {});
                return;
            }
            std::shared_ptr<int> open = window->dialogs_open_;
            ++*open;
            // The window may go while the dialog shows (the dialog goes with it).
            const ScriptDialogAnswer result = run_script_dialog(window->window_, dialog);
            --*open;
            answer(result.accepted, result.text);
        });
    };
    events.page_fullscreen = [later](bool fullscreen) {
        later([fullscreen](WebWindow& window) { window.page_fullscreen(fullscreen); });
    };
    events.unresponsive = [this] { page_unresponsive(); };
    events.responsive = [this] { page_responsive(); };
    // The window keeps the title it was made with, whatever the page calls itself.
    events.title_changed = [](std::string) {};
    events.builtin_requested = [this](const BuiltinRequest& request) {
        return serve_builtin(backend_.context().assets, request.path);
    };
    events.command = [this, lifeline, label](detail::IpcRequest request,
                                             std::function<void(detail::IpcResponse)> reply) {
        request.window_label = label;
        // The engine takes its answer on the main thread; a command that answers later does so
        // on the thread its peer answered on.
        auto answer = [lifeline, reply = std::move(reply)](detail::IpcResponse response) mutable {
            auto backend = lifeline.lock();
            if (!backend) return;
            if (backend->on_main_thread()) {
                reply(std::move(response));
                return;
            }
            (void)lifeline.post([reply, response = std::move(response)](Win32Backend&) mutable {
                reply(std::move(response));
            });
        };
        AppHandle app = backend_.handle();
        backend_.router().handle(app, request, std::move(answer));
    };
    return events;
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
