// The tray icon: a StatusNotifierItem (status_notifier_item.cpp) and its com.canonical.dbusmenu
// menu (dbusmenu.cpp) on the session bus.
#include <shell/gtk/dbus/desktop_services.h>

#include <atomic>
#include <utility>

#include <unistd.h>

#include "dbusmenu.h"
#include "../gobject.h"
#include "status_notifier_item.h"

namespace shell::gtk::dbus {
namespace {

// Tray icons made in this process, for the "-<n>" of the bus name; and whether one lives now.
std::atomic<unsigned> trays_made{0};
// Create claims this with a single exchange, so two calls at the same moment can't both succeed,
// and ~State gives it back. That makes the State object the holder of the claim from its
// construction on.
std::atomic<bool> tray_alive{false};

}  // namespace

// The item goes before its menu: the host reads the menu as long as it shows the item.
struct TrayIcon::State {
    std::optional<StatusNotifierItem> item;
    std::optional<MenuExporter> menu;

    ~State() {
        item.reset();
        menu.reset();
        tray_alive = false;
    }
};

Result<TrayIcon> TrayIcon::create(AppHandle app, TrayIconConfig config, MenuHandler on_menu_event,
                                  std::function<TrayIconLook()> make_look) {
    std::optional<std::vector<std::uint8_t>> pixmap;
    if (config.icon) {
        auto argb = argb_pixmap(*config.icon);
        if (!argb) return std::unexpected(argb.error());
        pixmap = std::move(*argb);
    }
    auto connection = session_bus();
    if (!connection) return std::unexpected(connection.error());

    if (tray_alive.exchange(true)) return std::unexpected(std::string("A tray icon is already shown."));
    auto state = std::make_shared<State>();
    // The clicks reach the handler only while the application lives: the backend owns the tray.
    auto on_click = [app = app.weak(), on_menu_event = std::move(on_menu_event)](const MenuItem& entry) {
        if (!on_menu_event) return;
        auto handle = app.lock();
        if (!handle) return;
        MenuEvent event{.id = entry.id};
        on_menu_event(*handle, event);
    };
    // The menu is exported first, so that a host that finds the item finds its menu too.
    auto menu = MenuExporter::create(connection->get(), std::string(tray_menu_path), std::move(config.menu),
                                     std::move(on_click));
    if (!menu) return std::unexpected("Couldn't show the tray icon: " + menu.error());
    state->menu = std::move(*menu);
    std::string bus_name =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++trays_made);
    auto item = StatusNotifierItem::create(connection->get(), app, std::move(config), std::move(pixmap),
                                           std::move(bus_name), std::move(make_look));
    if (!item) return std::unexpected("Couldn't show the tray icon: " + item.error());
    state->item = std::move(*item);
    return TrayIcon(std::move(state));
}

const std::string& TrayIcon::bus_name() const { return state_->item->bus_name(); }

bool TrayIcon::host_present() const { return state_->item->host_present(); }

}  // namespace shell::gtk::dbus
