// What the integration tests of the backend may look at and do beyond the shell's API. No
// toolkit type appears here. Everything runs on the main thread while the application runs;
// the waits iterate the main loop until their condition holds or the time limit passes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/app.h>
#include <shell/gtk.h>  // the factory the tests build the shell with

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

// The address of the web view the user sees in the window: the one on top of the others, which
// is not always the one the window works with (the shell's first load of a web address goes into
// a view of its own, under the one that shows until its page has painted).
std::optional<std::string> shown_address(const AppHandle& app, std::string_view label);

// The web view a window readies for the web app's first page, under the one it shows, as it is
// now: its address ("" for none), the entries of its history, whether it loads, can take the
// focus or has it, and whether another view covers it. Nothing when the window has none.
struct ReadyView {
    std::string address;
    int history = 0;
    bool loading = false;
    bool focusable = false;
    bool focused = false;
    bool covered = false;
};
std::optional<ReadyView> ready_view(const AppHandle& app, std::string_view label);
// evaluate() in the ready view's top frame.
Result<Json> evaluate_in_ready_view(const AppHandle& app, std::string_view label, std::string_view body,
                                    std::chrono::milliseconds limit = 30s);

// How many pixels of the window, as the display shows it now, have this colour (0xRRGGBB).
std::optional<long> pixels_of_colour(const AppHandle& app, std::string_view label, unsigned rgb);

// The HTTP authentication question the engine asks in a web view of the window: its text, and
// whether the user sees it (it is mapped, in a web view that no other view of the window covers).
struct AuthenticationQuestion {
    std::string text;
    bool seen = false;
};
std::optional<AuthenticationQuestion> authentication_question(const AppHandle& app, std::string_view label);
// Answers it as its buttons do: with this user name and password, or with Cancel (nothing);
// false when the window asks no such question.
bool answer_authentication_question(const AppHandle& app, std::string_view label,
                                    const std::optional<std::pair<std::string, std::string>>& credentials);

// The file chooser that shows, whoever opened it: what it offers, and a way to close it as its
// Cancel or Open button does.
struct FileChooser {
    std::string title;
    bool modal = false;
    bool transient_for_window = false;  // of the window asked about
    bool select_multiple = false;
    std::string filter;  // the selected filter's name and rules: "name: image/png *.pdf"
    std::vector<std::string> filters;  // all of them, in order, in the same form
    bool saves = false;          // it asks where to save, not what to open
    std::string current_folder;  // the folder it shows
    std::string current_name;    // a chooser that saves: the name it proposes
};
std::optional<FileChooser> file_chooser(const AppHandle& app, std::string_view label);
// Cancels it (no files), or opens these files; false when no file chooser shows.
bool close_file_chooser(const std::vector<std::string>& files = {});
// Answers a chooser that saves with this file, as its Save button does; false when none shows.
bool save_in_file_chooser(const std::string& file);

// Drags what is at this point of the screen onto the middle of the window's web view and drops
// it there, as a user does with the mouse (the XTest pointer of xdotool); false when xdotool
// failed.
bool drag_to_web_view(const AppHandle& app, std::string_view label, int from_x, int from_y);
// A page whose web process doesn't answer: whether WebKit finds the process responsive, whether
// the window's offer to wait or reload shows, and the user's answer to it (true: Reload).
// The offer comes default_unresponsive_offer_delay (shell/gtk/inspection.h) after WebKit's own finding;
// tests shorten that with set_unresponsive_offer_delay, before or while the application runs.
std::optional<bool> web_process_responsive(const AppHandle& app, std::string_view label);
std::optional<bool> unresponsive_offer_shown(const AppHandle& app, std::string_view label);
bool answer_unresponsive_offer(const AppHandle& app, std::string_view label, bool reload);
void set_unresponsive_offer_delay(std::chrono::milliseconds delay);
// A key press on the window's web view, as the user's typing delivers it; WebKit waits for the
// page to take it, which is how it finds a busy page unresponsive.
bool press_key(const AppHandle& app, std::string_view label);
// The texts the offer shows: its message and its buttons' labels, in order.
std::vector<std::string> unresponsive_offer_texts(const AppHandle& app, std::string_view label);
// The question the engine shows in the window's web view for its page (an alert, confirm or
// prompt, the leave-page question, a sign-in): the texts of its labels and buttons, in order;
// nothing while none shows. The answer is a click on the button with that label.
std::optional<std::vector<std::string>> page_question(const AppHandle& app, std::string_view label);
bool answer_page_question(const AppHandle& app, std::string_view label, std::string_view button);

// The memory limit of web processes in MiB: the one in use, and a smaller one for a test
// (before the first window is made; 0 goes back to the machine's share).
unsigned web_process_memory_limit_mib();
void set_web_process_memory_limit(unsigned mib);

// Top-level windows of the process that show, whoever made them.
int toplevel_window_count();
// Top-level windows that have been mapped on the screen since the first call of
// watch_shown_toplevels (which returns none), whoever made them, each counted once.
void watch_shown_toplevels();
int toplevels_shown_since_watched();

// Pictures of the process's top-level windows as the display shows them, from their first map
// on: one as soon as the display has mapped a window (before the window has drawn anything of
// its own) and one after every frame the window draws. Each is read back from the display server,
// reduced to every `step`th pixel of every `step`th row (the colours kept as they are).
struct Frame {
    enum class When { Mapped, Drawn };
    When when = When::Drawn;
    std::chrono::steady_clock::time_point at;
    int width = 0;   // the window's size in pixels, and the picture's (width / step, height / step)
    int height = 0;
    int step = 1;
    std::vector<std::uint8_t> rgb;  // the picture, row by row, three bytes a pixel
    // The colour at (x, y) of the window, as the nearest point kept has it.
    std::array<std::uint8_t, 3> at_point(int x, int y) const;
};
// Starts recording (forgetting what an earlier recording kept), before or while the application
// runs; the recording goes on until stop_recording_frames.
void record_frames(int step = 8);
void stop_recording_frames();
const std::vector<Frame>& recorded_frames();

// Blank windows that pages of the window opened and that have not ended yet, and how long one
// that is sent nowhere lasts (before or while the application runs; nothing: the program's own).
int blank_windows(const AppHandle& app, std::string_view label);
void set_blank_window_lifetime(std::optional<std::chrono::milliseconds> lifetime);

// The user's data and configuration folders as GLib sees them. GLib reads them once a process,
// so they keep the values of the first test that ran in this process.
std::string glib_user_data_dir();
std::string glib_user_config_dir();

// The desktop id of the default application for a content type ("x-scheme-handler/...").
std::optional<std::string> default_handler_for(std::string_view content_type);

// The browser parts of a window: zoom, full screen, the find bar, the context menu, printing.
std::optional<double> zoom_level(const AppHandle& app, std::string_view label);
std::optional<bool> fullscreen(const AppHandle& app, std::string_view label);
// The X window of the window, for tools that send it keys and clicks (xdotool).
std::optional<unsigned long> x11_window(const AppHandle& app, std::string_view label);

struct FindBarView {
    bool shown = false;         // made, and in search mode
    bool entry_focused = false;
    std::string text;           // what the entry holds
    std::string count;          // what the bar says about the matches
};
std::optional<FindBarView> find_bar(const AppHandle& app, std::string_view label);

// From now on, the context menus of the window are recorded as they would show, after the
// shell's own changes, instead of being shown.
struct MenuEntry {
    std::string action;  // the engine's stock action's nick ("copy-link-to-clipboard"), "custom"
                         // for the shell's own entries, "separator"
    std::string label;
    bool operator==(const MenuEntry&) const = default;
};
bool record_context_menus(const AppHandle& app, std::string_view label);
// Context menus recorded so far; the last one last.
std::vector<std::vector<MenuEntry>> recorded_context_menus();
// Activates the entry with this label of the last recorded menu, as a click on it would.
bool activate_recorded_entry(std::string_view entry_label);
bool set_developer_extras(const AppHandle& app, std::string_view label, bool enabled);

// From now on, every print dialog that opens is answered with Cancel as soon as it shows. Answers
// the dialogs seen so far: the title of the window each was opened for.
void cancel_print_dialogs();
std::vector<std::string> print_dialogs_seen();
// For each of them, the folder its Print to File would write into, as the dialog was given it.
std::vector<std::string> print_dialog_file_folders();

// The languages the web view's spelling checks, as the engine reports them.
std::vector<std::string> spell_checking_languages(const AppHandle& app);

}  // namespace shell::gtk::testing
