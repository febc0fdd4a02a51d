// The program's icon in the Windows notification area (the tray): its picture and tooltip, its
// menu on a right click, the left click for the program, and the balloons that show the
// program's notifications. Internal to shell/win32; main thread only (the thread whose message
// loop runs, as for every window).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <shell/app.h>
#include <shell/result.h>

#include <shell/win32/balloon.h>

namespace shell::win32 {

// What the icon reports. Both are called on the main thread from the icon's own window
// procedure; neither may destroy the icon while it runs (post that instead).
using TrayIconEventHandler = std::function<void(const TrayIconEvent& event)>;
using TrayMenuEventHandler = std::function<void(const MenuEvent& event)>;

// The window class of the icons' hidden windows.
inline constexpr wchar_t notification_icon_window_class[] = L"TovenmarkNotificationIcon";

class TrayIcon : public BalloonHost {
public:
    // Adds the icon to the notification area: config.icon (straight RGBA, 16 x 16 for the
    // ordinary screen; the program's icon from this module's resources when it has none), or,
    // when the system's small icon is larger (a HiDPI screen), the smallest picture of the icon
    // file (.ico, AppConfig::window_icon_file) at least that large; config.tooltip, else the
    // identifier. A right click (or the context-menu key) opens config.menu; the identifier of
    // a chosen item goes to on_menu_event. A release of the left button is a Click (Left, Up)
    // for on_icon_event, the middle button's a Click (Middle, Up), a double click a
    // DoubleClick; when config.menu_on_left_click is set, the left click opens the menu instead.
    // config.on_event is not called: the caller hands the program's handler in on_icon_event.
    // Fails on a malformed picture or when the icon's window can't be made. A notification area
    // that isn't there yet (Explorer not started, or restarting) is no failure: the icon is
    // added when it comes (see in_tray).
    static Result<std::unique_ptr<TrayIcon>> create(TrayIconConfig config, TrayIconEventHandler on_icon_event,
                                                     TrayMenuEventHandler on_menu_event,
                                                     std::span<const std::uint8_t> icon_file = {});
    // Takes the icon out of the notification area.
    ~TrayIcon() override;

    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Whether the notification area has the icon now: false while there is no notification area
    // (the answer of the backend's has_tray_host).
    bool in_tray() const;

    // The hidden window that receives the icon's callback messages (uCallbackMessage, with
    // NOTIFYICON_VERSION_4's parameters) and the notification area's "TaskbarCreated".
    HWND window() const;
    // The message the notification area sends to window() for the icon's events.
    static constexpr UINT callback_message = WM_APP + 1;
    // The icon's uID in the NOTIFYICONDATA of its window.
    static constexpr UINT icon_id = 1;

    // BalloonHost: a balloon of this icon, with the program's icon in it (NIIF_USER), no sound
    // when silent, title and body cut to what the system takes. Fails while the icon isn't in
    // the notification area. (Balloon::keep changes nothing: since Windows Vista the system
    // alone decides how long a balloon stays.)
    Result<void> show_balloon(const Balloon& balloon) override;
    void hide_balloon() override;
    void on_balloon_event(std::function<void(BalloonEvent event)> handler) override;

    struct State;

private:
    explicit TrayIcon(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The balloons of a program without a tray icon: an icon of their own (this picture and
// tooltip, no menu) that is in the notification area only while a balloon is, added when one is
// shown and taken away when it is clicked or dismissed.
std::unique_ptr<BalloonHost> make_notification_icon(const Image& icon, std::string tooltip);

}  // namespace shell::win32
