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
#include <shell/detail/notifications.h>
#include <shell/gtk/dbus/notifier.h>

namespace shell::gtk::dbus {

// A command that a service answers, under its full name ("notification:notify").
using NamedCommand = std::pair<std::string, detail::ShellCommand>;
// The same for a command that answers when the desktop has answered.
using NamedDeferredCommand = detail::NamedDeferredCommand;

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
    // Exports the icon and its menu. `app` is handed to the handlers while the application lives:
    // the icon holds it weakly (the backend owns the icon), and a click after the application
    // ended reaches no handler. `on_menu_event` receives the clicks of the menu (the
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

// The notification service's commands, events and page script are the same on every desktop
// (shell/detail/notifications.h); here they are shown through org.freedesktop.Notifications.
using detail::notification_event_script;
using detail::notification_page_script;
using detail::NotificationEvent;
using detail::NotificationEventHandler;

// The notification service's sixteen commands (shell/detail/notifications.h), served by
// org.freedesktop.Notifications. Notifications go out with the product name as the application
// name, the identifier as the desktop entry (hint "desktop-entry") and icon name, a "default"
// action (a click on the notification, which becomes a click event with the desktop's activation
// token), and expire when the desktop decides, unless requireInteraction asks to keep them
// (expire timeout 0); silent asks for "suppress-sound". A notification that takes the place of
// another updates it in place (replaces_id). `icon` is passed to the desktop only when it is an
// icon name (no ":" and no "/"); pictures from addresses are not fetched, and the program's own
// icon stands in for them.
//
// Nothing waits for the desktop: the commands that speak to it (notify, show, batch) answer when
// its reply arrives, or fail with "Couldn't show the notification: the desktop's notification
// service didn't answer in time" once `call_timeout` has passed; cancel and remove_active answer
// at once. What the desktop can do (GetCapabilities) is asked once and kept; a failed query is
// not asked again for a minute. A daemon that leaves the bus takes its notifications with it:
// each gets a close event.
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
    std::vector<NamedDeferredCommand> commands() const { return service_.commands(); }

private:
    explicit NotificationService(detail::NotificationService service) : service_(std::move(service)) {}
    detail::NotificationService service_;
};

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

    // "application://<desktop id>": the entry that starts the program, "<identifier>.desktop"
    // until set_desktop_id names another.
    std::string app_uri() const;
    // The desktop id of the entry that starts the program (the package's, or the one that a
    // program run from a build tree writes for itself), for the updates after this one.
    void set_desktop_id(const std::string& desktop_id) const;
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
