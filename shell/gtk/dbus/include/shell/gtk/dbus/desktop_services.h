// The desktop services of the Linux build, spoken over the session D-Bus: the tray icon
// (StatusNotifierItem with a com.canonical.dbusmenu menu), desktop notifications
// (org.freedesktop.Notifications) and the launcher badge (com.canonical.Unity.LauncherEntry).
//
// Every object here owns its bus registrations, name ownership and signal subscriptions and gives
// them up when it is destroyed. Create them, and let them die, on the thread that runs the main
// loop: the bus delivers method calls and signals through that thread's default main context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <shell/app.h>
#include <shell/detail/ipc.h>
#include <shell/gtk/dbus/notifier.h>

namespace shell::gtk::dbus {

// A command that a service answers, under its full name ("notification:notify").
using NamedCommand = std::pair<std::string, detail::ShellCommand>;
// The same for a command that answers when the desktop has answered.
using NamedDeferredCommand = std::pair<std::string, detail::DeferredShellCommand>;

// ---------------------------------------------------------------------------------------------
// Tray icon.

inline constexpr std::string_view status_notifier_item_path = "/StatusNotifierItem";
inline constexpr std::string_view tray_menu_path = "/MenuBar";

// One StatusNotifierItem with its menu. The item is exported at /StatusNotifierItem under the
// bus name "org.kde.StatusNotifierItem-<pid>-<n>" and registered with the desktop's
// org.kde.StatusNotifierWatcher whenever one is present, now or later. Without a watcher the
// item stays exported and nothing fails.
//
// What the desktop's host asks of the item reaches the program as:
//   Activate (the host's left click)      the icon handler: Click, Left, Up
//   SecondaryActivate (the middle click)  the icon handler: Click, Middle, Up
//   ContextMenu, Scroll                   nothing: the host shows the menu itself
//   a menu entry's "clicked" event        on_menu_event with the entry's identifier
// The item tells the host: Id = config.id, Title and tooltip title = config.tooltip, Status
// "Active", ItemIsMenu = config.menu_on_left_click, the picture as IconPixmap (ARGB32: config.icon
// first, then the look's larger pictures), and as IconName the look's icon name or, without one
// and without a picture, the identifier. The look is made on the main loop once it is idle after
// the start (NewIcon tells the host); until then the item has config.icon alone. Separators,
// disabled entries and accelerators go into the menu; labels are escaped for dbusmenu ("_"
// becomes "__").
// The item follows the watcher's IsStatusNotifierHostRegistered, its StatusNotifierHost-
// Registered/-Unregistered signals and the watcher coming and going (host_present()).
// Only one tray icon exists at a time in a process.
struct TrayIconLook {
    std::string icon_name;       // the program's icon in the installed icon theme; "" for none
    std::vector<Image> pixmaps;  // the picture in larger sizes, given after config.icon
};

class TrayIcon {
public:
    // Exports the icon and its menu. `app` is handed to the handlers (the icon keeps it, and so
    // the backend, until it is destroyed); `on_menu_event` receives the clicks of the menu (the
    // application-wide menu handler). Fails when the session bus can't be reached, when the
    // icon's picture is malformed or when a tray icon already exists.
    static Result<TrayIcon> create(AppHandle app, TrayIconConfig config, MenuHandler on_menu_event,
                                   std::function<TrayIconLook()> make_look = {});

    TrayIcon(TrayIcon&&) noexcept = default;
    TrayIcon& operator=(TrayIcon&&) noexcept = default;
    ~TrayIcon() = default;

    // The well-known name the item owns on the session bus.
    const std::string& bus_name() const;

    // Whether a host shows tray items now, as the desktop's watcher last said. Any thread.
    bool host_present() const;

    struct State;

private:
    explicit TrayIcon(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------------
// Notifications.

// What the desktop reports about a shown notification, for the window whose page showed it.
// The backend hands it to that window's page with notification_event_script().
struct NotificationEvent {
    enum class Kind { Click, Close };
    Kind kind = Kind::Click;
    std::string window_label;
    std::int64_t id = 0;
    // Click: the desktop's activation token for raising the window, when it sent one
    // (ActivationToken); the window presents it as its startup id.
    std::string activation_token = {};
};
using NotificationEventHandler = std::function<void(const NotificationEvent& event)>;

// The notification service's sixteen commands, served by org.freedesktop.Notifications.
// Notifications go out with the product name as the application name, the identifier as the
// desktop entry (hint "desktop-entry") and icon name, and expire when the desktop decides,
// unless requireInteraction asks to keep them.
//
// Arguments (one JSON object each) and answers:
//   notification:notify   {options: Options}              -> id (integer)
//   notification:show     {options: Options}              -> id; the same as notify
//   notification:batch    {notifications: [Options, ...]} -> [id, ...]; stops at the first
//                                                            failure and fails with its text
//   notification:cancel   {notifications: [id, ...]}      -> null; closes those notifications
//   notification:remove_active {notifications: [id or {id}, ...]} -> null; the same as cancel
//   notification:get_active  {}                           -> [{id, title, body, tag?, icon?}]:
//                            the notifications shown for the calling page's origin that the
//                            desktop has not closed yet, oldest first
//   notification:get_pending {}                           -> [] (nothing is scheduled here)
//   notification:is_permission_granted {}                 -> true
//   notification:permission_state, request_permission {} -> "granted"
//   notification:check_permissions {}                     -> {display: "granted"}
//   notification:list_channels {}                         -> [] (this desktop has no channels)
//   notification:create_channel, delete_channel, register_action_types,
//   notification:register_listener  (any arguments)       -> null: nothing to set up here;
//                            clicks and closes reach the page through NotificationEvent
// Options: {title: string (required), body?: string, icon?: string, tag?: string,
//           id?: integer (32-bit), silent?: bool, requireInteraction?: bool}; other keys are
//           ignored. A notification with the id, or the tag, of one still shown for the same
//           origin replaces it. Without an id the service picks one. `icon` is passed to the
//           desktop only when it is an icon name (no ":" and no "/"); pictures from addresses are
//           not fetched, and the program's own icon stands in for them.
// Ids in cancel and remove_active that aren't shown (any more) are passed over.
//
// Nothing waits for the desktop: the commands that speak to it (notify, show, batch) answer when
// its reply arrives, or fail with "Couldn't show the notification: the desktop's notification
// service didn't answer in time" once `call_timeout` has passed; cancel and remove_active answer
// at once. What the desktop can do (GetCapabilities) is asked once and kept; a failed query is
// not asked again for a minute.
class NotificationService {
public:
    // The desktop answers quickly or not at all; a page waits no longer than this for an answer.
    static constexpr std::chrono::milliseconds default_call_timeout = Notifier::default_call_timeout;

    // Connects to the session bus and follows the desktop's click and close signals. Commands
    // fail with one text when the desktop has no notification service.
    static Result<NotificationService> create(const AppConfig& config, NotificationEventHandler on_event = {},
                                              std::chrono::milliseconds call_timeout = default_call_timeout);
    // The same with the program's notifier (notifier.h), which the download notices may share.
    static NotificationService create(Notifier notifier, NotificationEventHandler on_event = {});

    NotificationService(NotificationService&&) noexcept = default;
    NotificationService& operator=(NotificationService&&) noexcept = default;
    ~NotificationService() = default;

    // The sixteen commands. They hold the service weakly: once it is destroyed they fail.
    std::vector<NamedDeferredCommand> commands() const;

    struct State;

private:
    explicit NotificationService(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The page script of the notification service: gives the page the standard web Notification
// interface (constructor, permission, requestPermission, close, the click/show/close/error
// events) over window.__SHELL__.invoke. Inject it at document start into the top frame of every
// page of a window whose pages may notify, after the script that defines window.__SHELL__.
std::string_view notification_page_script();

// A script that delivers the event to the page that showed the notification; evaluate it in
// the main frame of the event's window. It does nothing on a page that did not show it.
std::string notification_event_script(const NotificationEvent& event);

// ---------------------------------------------------------------------------------------------
// Badge count.

// The launcher entry of the program's desktop entry ("application://<identifier>.desktop").
// Its command:
//   window:set_badge_count {count?: integer >= 0 or null} -> null
// emits com.canonical.Unity.LauncherEntry.Update with "count" and "count-visible" (beside the
// download progress, see set_progress); a count that
// is absent, null or 0 clears the badge (count-visible false). A negative or fractional count,
// or one of another type, fails with a text that says so.
class LauncherEntry {
public:
    static Result<LauncherEntry> create(const AppConfig& config);

    LauncherEntry(LauncherEntry&&) noexcept = default;
    LauncherEntry& operator=(LauncherEntry&&) noexcept = default;
    ~LauncherEntry() = default;

    // "application://<identifier>.desktop"
    const std::string& app_uri() const;
    // The object path that the Update signal comes from.
    const std::string& object_path() const;

    // Emits Update for the count; nullopt clears the badge.
    Result<void> set_badge_count(std::optional<std::int64_t> count) const;
    // Emits Update with "progress" (0 to 1) and "progress-visible"; nullopt hides the bar.
    // Each Update carries the badge and the progress both.
    Result<void> set_progress(std::optional<double> progress) const;

    // window:set_badge_count; it holds the entry weakly: once it is destroyed it fails.
    std::vector<NamedCommand> commands() const;

    struct State;

private:
    explicit LauncherEntry(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace shell::gtk::dbus
