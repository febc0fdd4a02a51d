// The main window, the script every page in it receives, and bringing it forward.
#pragma once

#include <string>
#include <string_view>

#include <shell/app.h>

namespace tovenmark {

// The label every part of the program finds the main window by.
inline constexpr std::string_view main_window_label = "main";

// The name of the operating system the program is built for.
#if defined(_WIN32)
inline constexpr std::string_view platform_name = "windows";
#elif defined(__linux__)
inline constexpr std::string_view platform_name = "linux";
#else
#error "no platform name for this operating system"
#endif

// window.tovenmarkDesktop = Object.freeze({ version: "<version>", platform: "<platform>" });
std::string desktop_page_script(std::string_view version, std::string_view platform);

// The window description create_main_window hands the shell.
shell::WindowConfig main_window_config(const shell::AppHandle& app);

// Builds the window labelled "main" on the start screen; the shell's error on failure.
shell::Result<void> create_main_window(shell::AppHandle& app);

// Leaves the minimized state, shows, focuses; each attempted, failures ignored. Nothing when
// there is no main window.
void show_main_window(const shell::AppHandle& app);

}  // namespace tovenmark
