// What the integration tests of the backend may look at and do beyond the shell's API. No
// toolkit type appears here. Everything runs on the main thread while the application runs;
// the waits iterate the main loop until their condition holds or the time limit passes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <shell/app.h>

namespace shell::gtk::testing {

using namespace std::chrono_literals;

// Runs the main loop until the condition holds (true) or the time limit passes (false).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s);

// Runs the main loop for a while, for things that may or may not happen.
void run_for(std::chrono::milliseconds duration);

// Queues the function on the main loop, to run after the current callback.
void post(std::function<void()> function);

// The body of an async JavaScript function, run in the top frame of the window's web view:
// its return value (awaited when it is a promise) as JSON, or the exception's message.
Result<Json> evaluate(const AppHandle& app, std::string_view label, std::string_view body,
                      std::chrono::milliseconds limit = 30s);

// A click of the primary button at (x, y) of the window's web view, in its logical pixels (the
// page's CSS pixels at the default zoom), made as the user's would be: through the display
// server, so that the web view and the page take it for the user's own.
bool click(const AppHandle& app, std::string_view label, double x, double y);

// Loads of the window's main frame that have finished (successfully or not) since it was made.
int finished_loads(const AppHandle& app, std::string_view label);
// Waits until more than `before` loads have finished.
bool wait_for_load(const AppHandle& app, std::string_view label, int before, std::chrono::milliseconds limit = 30s);

// The status of the main resource's response of the page the window shows.
std::optional<int> main_response_status(const AppHandle& app, std::string_view label);

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;   // inner size, logical pixels
    int height = 0;
};
std::optional<Geometry> geometry(const AppHandle& app, std::string_view label);
// The size of the web view itself, as laid out.
std::optional<Geometry> web_view_allocation(const AppHandle& app, std::string_view label);
bool resize(const AppHandle& app, std::string_view label, int width, int height);
bool move(const AppHandle& app, std::string_view label, int x, int y);
bool minimize(const AppHandle& app, std::string_view label);
bool maximize(const AppHandle& app, std::string_view label);
// Asks the window to close as its close button does.
bool request_close(const AppHandle& app, std::string_view label);

struct WindowFlags {
    bool visible = false;
    bool mapped = false;
    bool minimized = false;
    bool maximized = false;
    bool active = false;       // holds the keyboard focus of the desktop
    bool decorated = false;
};
std::optional<WindowFlags> window_flags(const AppHandle& app, std::string_view label);
std::optional<std::string> window_title(const AppHandle& app, std::string_view label);
std::optional<bool> window_has_icon(const AppHandle& app, std::string_view label);

// Top-level windows of the process that show, whoever made them.
int toplevel_window_count();

// The user's data and configuration folders as GLib sees them. GLib reads them once a process,
// so they keep the values of the first test that ran in this process.
std::string glib_user_data_dir();
std::string glib_user_config_dir();

// The desktop id of the default application for a content type ("x-scheme-handler/...").
std::optional<std::string> default_handler_for(std::string_view content_type);

}  // namespace shell::gtk::testing
