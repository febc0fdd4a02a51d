// The tray icon's item: org.kde.StatusNotifierItem (the freedesktop StatusNotifierItem
// protocol) under a bus name of its own, registered with the desktop's
// org.kde.StatusNotifierWatcher whenever one is present, now or later.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include <shell/gtk/dbus/desktop_services.h>

namespace shell::gtk::dbus {

// IconPixmap data: ARGB32 in network byte order, from straight RGBA; fails for a malformed or
// outsized picture.
Result<std::vector<std::uint8_t>> argb_pixmap(const Image& image);

// Exports the item at status_notifier_item_path, with its menu at tray_menu_path, owns
// `bus_name` and follows the watcher, until it is destroyed. What it tells the host and what
// the host's requests become is described at TrayIcon, which holds `app` weakly as the item does.
// `pixmap` is config.icon as argb_pixmap made it; `make_look` runs once the main loop is idle
// after the start.
class StatusNotifierItem {
public:
    static Result<StatusNotifierItem> create(GDBusConnection* connection, const AppHandle& app,
                                             TrayIconConfig config, std::optional<std::vector<std::uint8_t>> pixmap,
                                             std::string bus_name, std::function<TrayIconLook()> make_look);

    StatusNotifierItem(StatusNotifierItem&&) noexcept = default;
    StatusNotifierItem& operator=(StatusNotifierItem&&) noexcept = default;
    ~StatusNotifierItem() = default;

    const std::string& bus_name() const;
    // Whether the watcher has a host that shows the items, as it last said. Any thread.
    bool host_present() const;

    struct State;

private:
    explicit StatusNotifierItem(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace shell::gtk::dbus
