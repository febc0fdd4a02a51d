// The tray icon's menu as a com.canonical.dbusmenu object, which the desktop's tray host reads
// and shows itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gio/gio.h>

#include <shell/app.h>

namespace shell::gtk::dbus {

// Exports the menu's entries at `path` until it is destroyed. Entry n of the menu has the
// dbusmenu id n + 1 and the root is 0; the menu never changes, so its layout keeps its first
// revision. Separators, disabled entries and accelerators ("shortcut") go into the menu, and
// labels are escaped for dbusmenu ("_" becomes "__"). A "clicked" event of an enabled entry
// reaches `on_click`, after the host has had its answer.
class MenuExporter {
public:
    using Clicked = std::function<void(const MenuItem& entry)>;

    static Result<MenuExporter> create(GDBusConnection* connection, const std::string& path, Menu menu,
                                       Clicked on_click);

    MenuExporter(MenuExporter&&) noexcept = default;
    MenuExporter& operator=(MenuExporter&&) noexcept = default;
    ~MenuExporter() = default;

    struct State;

private:
    explicit MenuExporter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace shell::gtk::dbus
