// What the integration tests of the backend may look at and do beyond the shell's API. No
// toolkit type appears here. Everything runs on the main thread while the application runs;
// the waits iterate the main loop until their condition holds or the time limit passes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Loads of the window's main frame that have finished (successfully or not) since it was made.
int finished_loads(const AppHandle& app, std::string_view label);
// Waits until more than `before` loads have finished.
bool wait_for_load(const AppHandle& app, std::string_view label, int before, std::chrono::milliseconds limit = 30s);

// Asks the window's web view to download the address, as its context menu's download entry
// does; false when there is no such window.
bool download_uri(const AppHandle& app, std::string_view label, std::string_view uri);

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

// The question the window's permission prompt shows; nothing while it asks nothing.
std::optional<std::string> permission_prompt(const AppHandle& app, std::string_view label);
// Answers the shown question as the Allow or the Deny button does; false when none shows.
bool answer_permission_prompt(const AppHandle& app, std::string_view label, bool allow);
// Lets pages capture from stand-in cameras and microphones, where the machine has none.
bool use_stand_in_capture_devices(const AppHandle& app, std::string_view label);
// Every response limit of navigate_within waits at most this long (nothing: as asked).
void cap_response_limits(std::optional<std::chrono::milliseconds> cap);

// The file chooser that shows, whoever opened it: what it offers, and a way to close it as its
// Cancel or Open button does.
struct FileChooser {
    std::string title;
    bool modal = false;
    bool transient_for_window = false;  // of the window asked about
    bool select_multiple = false;
    std::string filter;  // the selected filter's name and rules: "name: image/png *.pdf"
    std::vector<std::string> filters;  // all of them, in order, in the same form
};
std::optional<FileChooser> file_chooser(const AppHandle& app, std::string_view label);
// Cancels it (no files), or opens these files; false when no file chooser shows.
bool close_file_chooser(const std::vector<std::string>& files = {});

// Drags what is at this point of the screen onto the middle of the window's web view and drops
// it there, as a user does with the mouse (the XTest pointer of xdotool); false when xdotool
// failed.
bool drag_to_web_view(const AppHandle& app, std::string_view label, int from_x, int from_y);

// Top-level windows of the process that show, whoever made them.
int toplevel_window_count();

// The user's data and configuration folders as GLib sees them. GLib reads them once a process,
// so they keep the values of the first test that ran in this process.
std::string glib_user_data_dir();
std::string glib_user_config_dir();

// The desktop id of the default application for a content type ("x-scheme-handler/...").
std::optional<std::string> default_handler_for(std::string_view content_type);

}  // namespace shell::gtk::testing
