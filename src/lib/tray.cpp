/*
 * Puts the program's icon in the tray and turns what the user does there into calls on the main
 * window or the app. The ids below tie the two halves together: tray_menu writes them into its
 * entries and handle_menu_event compares the clicked id with them. Menu clicks reach that handler
 * through set_menu_handler in setup_application, while clicks on the icon itself come through the
 * callback build_tray sets.
 */
#include "lib/tray.h"

#include <string>
#include <string_view>

#include "lib/main_window.h"

namespace tovenmark {

namespace {

constexpr std::string_view tray_icon_id = "main-tray";
constexpr std::string_view tray_tooltip = "Tovenmark";
constexpr std::string_view open_item_id = "tray-open";
constexpr std::string_view change_server_item_id = "change-server";
constexpr std::string_view quit_item_id = "quit";
constexpr std::string_view chooser_reference = "index.html?choose=1";

shell::MenuItem menu_item(std::string_view id, std::string_view label) {
    return shell::MenuItem{.kind = shell::MenuItem::Kind::Item,
                           .id = std::string(id),
                           .label = std::string(label),
                           .enabled = true,
                           .accelerator = std::nullopt};
}

// Loads the start screen with its chooser in the main window and brings it forward.
void change_server(const shell::AppHandle& app) {
    auto window = app.get_window(main_window_label);
    // With no main window there is nothing to navigate, so the choice has no effect.
    if (!window) return;

    // A window that can't load the chooser is still brought forward: the user asked to see it.
    if (auto chooser = app.builtin_url(chooser_reference)) (void)window->navigate(*chooser);
    show_main_window(app);
}

}  // namespace

shell::Menu tray_menu() {
    shell::Menu menu;
    menu.items.push_back(menu_item(open_item_id, "Open Tovenmark"));
    menu.items.push_back(menu_item(change_server_item_id, "Change Server\u2026"));
    shell::MenuItem separator;
    separator.kind = shell::MenuItem::Kind::Separator;
    menu.items.push_back(std::move(separator));
    menu.items.push_back(menu_item(quit_item_id, "Quit Tovenmark"));
    return menu;
}

shell::Result<void> build_tray(shell::AppHandle& app) {
    shell::TrayIconConfig tray;
    tray.id = std::string(tray_icon_id);
    tray.tooltip = std::string(tray_tooltip);
    tray.icon = app.config().default_window_icon;
    tray.menu = tray_menu();
    // The left click belongs to handle_tray_icon_event; opening the menu on it too would give one
    // click two effects.
    tray.menu_on_left_click = false;
    tray.on_event = handle_tray_icon_event;
    return app.create_tray(std::move(tray));
}

void handle_menu_event(shell::AppHandle& app, const shell::MenuEvent& event) {
    if (event.id == open_item_id) {
        show_main_window(app);
    } else if (event.id == change_server_item_id) {
        change_server(app);
    } else if (event.id == quit_item_id) {
        app.exit(0);
    }
}

void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event) {
    // Press and release can share kind and button, so without the button_state test a single click
    // would call show_main_window for the press as well.
    if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
        event.button_state == shell::MouseButtonState::Up) {
        show_main_window(app);
    }
}

}  // namespace tovenmark
