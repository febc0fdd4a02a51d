#include "tray_icon.h"

#include <shellapi.h>
#include <windowsx.h>

#include <utility>

#include <shell/os/wide_text.h>

#include "icon_pictures.h"
#include "tray_menu.h"

namespace shell::win32 {
namespace {

constexpr const wchar_t* window_class_name = notification_icon_window_class;
// The wide forms of RT_GROUP_ICON and IDI_APPLICATION, which the headers give as narrow strings
// in a build without UNICODE.
const LPCWSTR icon_group_resource = MAKEINTRESOURCEW(14);
const LPCWSTR application_icon = MAKEINTRESOURCEW(32512);

// The module this code is in (the program may be a DLL), whose window class the icons use.
HINSTANCE this_module() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

// The program's own icon of this size: the first icon of the program file's resources, else the
// system's icon for a program.
IconHandle program_icon(int size) {
    struct Search {
        int size;
        HICON found = nullptr;
    } search{size};
    // Loaded during the enumeration: the name of a named resource lives only as long as it.
    EnumResourceNamesW(
        GetModuleHandleW(nullptr), icon_group_resource,
        [](HMODULE program, LPCWSTR, LPWSTR name, LONG_PTR context) -> BOOL {
            auto* search = reinterpret_cast<Search*>(context);
            search->found = HICON(LoadImageW(program, name, IMAGE_ICON, search->size, search->size, LR_DEFAULTCOLOR));
            return FALSE;  // the first one only
        },
        reinterpret_cast<LONG_PTR>(&search));
    if (search.found) return IconHandle(search.found);
    // The shared icon belongs to the system: the icon keeps a copy of its own.
    return IconHandle(CopyIcon(LoadIconW(nullptr, application_icon)));
}

}  // namespace

struct TrayIcon::State {
    TrayIconConfig config;
    TrayIconEventHandler on_icon_event;
    TrayMenuEventHandler on_menu_event;
    std::function<void(BalloonEvent)> on_balloon_event;
    // The icon of a program without a tray: in the notification area only while a balloon is.
    bool transient = false;

    HWND window = nullptr;
    UINT taskbar_created = 0;
    IconHandle icon;
    IconHandle balloon_icon;  // the large one in a balloon; null: `icon` serves
    std::wstring tooltip;
    bool added = false;
    bool balloon_active = false;  // shown, or asked for, and not yet clicked or dismissed
    // False once the icon is destroyed: the menu's loop runs the thread's other messages, and
    // one of them may take the icon away while its menu is open.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~State() {
        *alive = false;
        remove();
        if (window) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
    }

    NOTIFYICONDATAW data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = icon_id;
        return data;
    }

    bool add() {
        if (added) return true;
        NOTIFYICONDATAW request = data();
        request.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        request.uCallbackMessage = callback_message;
        request.hIcon = icon.get();
        wcsncpy(request.szTip, tooltip.c_str(), std::size(request.szTip) - 1);
        // An icon still known from before (an Explorer that came back) is refreshed instead.
        if (!Shell_NotifyIconW(NIM_ADD, &request) && !Shell_NotifyIconW(NIM_MODIFY, &request)) return false;
        request.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &request);
        added = true;
        return true;
    }

    void remove() {
        if (!added) return;
        NOTIFYICONDATAW request = data();
        Shell_NotifyIconW(NIM_DELETE, &request);
        added = false;
    }

    void balloon_event(BalloonEvent event) {
        if (event != BalloonEvent::Shown) {
            balloon_active = false;
            if (transient) remove();
        }
        if (on_balloon_event) {
            auto handler = on_balloon_event;  // the handler may replace itself
            handler(event);
        }
    }

    void icon_event(TrayIconEvent::Kind kind, MouseButton button) {
        if (on_icon_event) on_icon_event(TrayIconEvent{.kind = kind, .button = button, .button_state = MouseButtonState::Up});
    }

    // The documented way of a notification-area menu: the icon's window goes to the foreground
    // first, or the menu would not close when the user clicks elsewhere, and gets a message
    // after, or a second click would open it and close it at once.
    void show_menu(POINT at) {
        if (config.menu.items.empty()) return;
        auto menu = make_popup_menu(config.menu);
        if (!menu) return;
        const auto still_alive = alive;
        const HWND owner = window;
        SetForegroundWindow(owner);
        const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        const UINT command = UINT(TrackPopupMenuEx(menu->get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | align,
                                                   at.x, at.y, owner, nullptr));
        if (!*still_alive) return;  // nothing of `this` is left
        PostMessageW(owner, WM_NULL, 0, 0);
        // A choice in the menu of an icon that is gone meanwhile goes nowhere.
        if (auto id = chosen_item(config.menu, command); id && on_menu_event) on_menu_event(MenuEvent{*id});
    }

    // The notification area's message with NOTIFYICON_VERSION_4's parameters: the event in the
    // low word of lParam, the anchor (the cursor, or the icon for the keyboard) in wParam.
    void icon_message(WPARAM wparam, LPARAM lparam) {
        const POINT anchor{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
        switch (LOWORD(lparam)) {
            case WM_CONTEXTMENU:
                if (!transient) show_menu(anchor);
                break;
            case NIN_SELECT:
            case NIN_KEYSELECT:
                if (transient) break;
                if (config.menu_on_left_click) {
                    show_menu(anchor);
                } else {
                    icon_event(TrayIconEvent::Kind::Click, MouseButton::Left);
                }
                break;
            case WM_LBUTTONDBLCLK:
                if (!transient) icon_event(TrayIconEvent::Kind::DoubleClick, MouseButton::Left);
                break;
            case WM_MBUTTONUP:
                if (!transient) icon_event(TrayIconEvent::Kind::Click, MouseButton::Middle);
                break;
            case NIN_BALLOONSHOW:
                if (balloon_active) balloon_event(BalloonEvent::Shown);
                break;
            case NIN_BALLOONUSERCLICK:
                if (balloon_active) balloon_event(BalloonEvent::Clicked);
                break;
            case NIN_BALLOONTIMEOUT:
            case NIN_BALLOONHIDE:
                if (balloon_active) balloon_event(BalloonEvent::Dismissed);
                break;
            default:
                break;
        }
    }

    // Explorer started again: its notification area knows no icon, and the balloon is gone.
    void notification_area_created() {
        added = false;
        if (balloon_active) balloon_event(BalloonEvent::Dismissed);
        if (!transient) add();
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
        }
        auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (state && message == callback_message) {
            state->icon_message(wparam, lparam);
            return 0;
        }
        if (state && state->taskbar_created && message == state->taskbar_created) {
            state->notification_area_created();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // The hidden window of the icon's messages: a top-level one, since "TaskbarCreated" is
    // broadcast and a message-only window gets no broadcasts.
    Result<void> make_window() {
        const HINSTANCE module = this_module();
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &State::window_procedure;
        window_class.hInstance = module;
        window_class.lpszClassName = window_class_name;
        if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return std::unexpected(std::string("Couldn't make the notification icon's window."));
        }
        taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
        window = CreateWindowExW(WS_EX_TOOLWINDOW, window_class_name, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 module, this);
        if (!window) return std::unexpected(std::string("Couldn't make the notification icon's window."));
        // A program that runs elevated would not hear an Explorer of the user's rights otherwise.
        if (taskbar_created) ChangeWindowMessageFilterEx(window, taskbar_created, MSGFLT_ALLOW, nullptr);
        return {};
    }

    Result<void> set_pictures(const std::optional<Image>& image, std::span<const std::uint8_t> icon_file) {
        const int small_side = GetSystemMetrics(SM_CXSMICON);
        const int large_side = GetSystemMetrics(SM_CXICON);
        // The picture as it is where it has the small icon's size (or the file has no other).
        if (!image || int(image->width) < small_side) icon = icon_from_icon_file(icon_file, small_side);
        if (!icon && image) {
            auto made = icon_from_image(*image);
            if (!made) return std::unexpected(made.error());
            icon = std::move(*made);
        }
        if (!icon) icon = program_icon(small_side);
        if (!icon) return std::unexpected(std::string("Couldn't make the notification icon's picture."));
        balloon_icon = icon_from_icon_file(icon_file, large_side);
        return {};
    }

    Result<void> show_balloon(const Balloon& balloon) {
        if (!window) return std::unexpected(std::string("Couldn't show the notification: it has no icon."));
        if (transient && !add()) {
            return std::unexpected(std::string("Couldn't show the notification: the notification area isn't there."));
        }
        if (!added) return std::unexpected(std::string("Couldn't show the notification: the tray icon isn't shown."));
        if (balloon_active) {
            balloon_event(BalloonEvent::Dismissed);
            if (transient && !add()) {
                return std::unexpected(
                    std::string("Couldn't show the notification: the notification area isn't there."));
            }
        }
        NOTIFYICONDATAW request = data();
        request.uFlags = NIF_INFO;
        const std::wstring title = fit_text(balloon.title, std::size(request.szInfoTitle));
        // A balloon without text takes the one shown away: an empty body is shown as a space.
        std::wstring body = fit_text(balloon.body, std::size(request.szInfo));
        if (body.empty()) body = L" ";
        wcscpy(request.szInfoTitle, title.c_str());
        wcscpy(request.szInfo, body.c_str());
        request.dwInfoFlags = NIIF_USER | (balloon_icon ? NIIF_LARGE_ICON : 0) | (balloon.silent ? NIIF_NOSOUND : 0);
        request.hBalloonIcon = balloon_icon ? balloon_icon.get() : icon.get();
        if (!Shell_NotifyIconW(NIM_MODIFY, &request)) {
            if (transient) remove();
            return std::unexpected(std::string("Couldn't show the notification: the notification area refused it."));
        }
        balloon_active = true;
        return {};
    }

    void hide_balloon() {
        if (!balloon_active) return;
        NOTIFYICONDATAW request = data();
        request.uFlags = NIF_INFO;  // with no text: the balloon goes
        if (added) Shell_NotifyIconW(NIM_MODIFY, &request);
        balloon_event(BalloonEvent::Dismissed);
    }
};

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconConfig config, TrayIconEventHandler on_icon_event,
                                                   TrayMenuEventHandler on_menu_event,
                                                   std::span<const std::uint8_t> icon_file) {
    auto state = std::make_unique<State>();
    state->tooltip = fit_text(config.tooltip.empty() ? config.id : config.tooltip, std::size(NOTIFYICONDATAW{}.szTip));
    if (auto pictures = state->set_pictures(config.icon, icon_file); !pictures) {
        return std::unexpected("Couldn't make the tray icon: " + pictures.error());
    }
    if (auto made = state->make_window(); !made) return std::unexpected(made.error());
    state->config = std::move(config);
    state->on_icon_event = std::move(on_icon_event);
    state->on_menu_event = std::move(on_menu_event);
    state->add();  // else when the notification area comes ("TaskbarCreated")
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(state)));
}

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayIcon::~TrayIcon() = default;

bool TrayIcon::in_tray() const { return state_->added; }
HWND TrayIcon::window() const { return state_->window; }
Result<void> TrayIcon::show_balloon(const Balloon& balloon) { return state_->show_balloon(balloon); }
void TrayIcon::hide_balloon() { state_->hide_balloon(); }
void TrayIcon::on_balloon_event(std::function<void(BalloonEvent)> handler) {
    state_->on_balloon_event = std::move(handler);
}

namespace {

class NotificationIcon final : public BalloonHost {
public:
    NotificationIcon(const Image& image, std::string tooltip) {
        state_.transient = true;
        state_.tooltip = fit_text(tooltip, std::size(NOTIFYICONDATAW{}.szTip));
        if (auto pictures = state_.set_pictures(image, {}); !pictures) {
            failure_ = "Couldn't show the notification: " + pictures.error();
        } else if (auto made = state_.make_window(); !made) {
            failure_ = "Couldn't show the notification: " + made.error();
        }
    }

    Result<void> show_balloon(const Balloon& balloon) override {
        if (!failure_.empty()) return std::unexpected(failure_);
        return state_.show_balloon(balloon);
    }
    void hide_balloon() override { state_.hide_balloon(); }
    void on_balloon_event(std::function<void(BalloonEvent)> handler) override {
        state_.on_balloon_event = std::move(handler);
    }

private:
    TrayIcon::State state_;
    std::string failure_;  // why it can't show balloons, told by every show_balloon
};

}  // namespace

std::unique_ptr<BalloonHost> make_notification_icon(const Image& icon, std::string tooltip) {
    return std::make_unique<NotificationIcon>(icon, std::move(tooltip));
}

}  // namespace shell::win32
