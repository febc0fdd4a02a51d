// The tray icon, its menu, and the application-wide menu handler.
#pragma once

#include <shell/app.h>

namespace tovenmark {

// The tray menu: "Open Tovenmark", "Change Server…", a separator, "Quit Tovenmark".
shell::Menu tray_menu();

// Builds the menu entries, the menu and the icon "main-tray", and registers the icon.
shell::Result<void> build_tray(shell::AppHandle& app);

// tray-open shows the main window, change-server loads the start screen's chooser and shows it,
// quit ends the program with exit code 0; any other identifier is ignored.
void handle_menu_event(shell::AppHandle& app, const shell::MenuEvent& event);

// Only the release of a left click shows the main window.
void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);

}  // namespace tovenmark
