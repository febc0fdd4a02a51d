// Process start: the shell with its services and commands, the set-up hook, the run loop.
#pragma once

#include <string>
#include <vector>

#include <shell/app.h>

namespace tovenmark {

// Builds the shell on the backend that `make_backend` makes and runs its event loop; answers the
// process's exit code.
int run_application(shell::BackendFactory make_backend);

// The services the program runs with, in the order they are registered.
std::vector<shell::Service> application_services();

// The builder with the program's services, command handler and set-up hook, in their order.
shell::Builder application_builder();

// The compiled configuration, built-in files and permission lists the shell is built with.
shell::Context compiled_context();

// The set-up hook: settings, AppState, menu handler, tray, deep links, main window.
shell::Result<void> setup_application(shell::AppHandle& app);

// A close request of the main window hides it to the tray instead, or minimizes it when the
// desktop has no tray host to bring it back from; every other event is the shell's.
void handle_run_event(shell::AppHandle& app, const shell::RunEvent& event);

// A second launch only brings the running window forward.
void handle_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// A click on a notification of the main window's page brings the window forward, before the
// page hears of the click and opens what it was about.
void handle_notification_click(shell::AppHandle& app, const std::string& window_label);

}  // namespace tovenmark
