// What a window gives its user as a browser does: the browser keys and the mouse's back and
// forward buttons, zoom (kept across runs), the find bar, printing, the context menu and
// spelling. Internal to shell/gtk.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <shell/app.h>
#include <shell/util/zoom.h>

#include "gobject.h"

namespace shell::gtk {

class WebWindow;
class GtkBackend;

struct FindBar;  // find_bar.cpp
struct FindBarDelete {
    void operator()(FindBar* bar) const;
};

// What a window keeps for these parts beside its web view: its own, changed only through these
// operations.
class BrowserState {
public:
    BrowserState();
    ~BrowserState();
    BrowserState(const BrowserState&) = delete;
    BrowserState& operator=(const BrowserState&) = delete;

    // The box that holds the find bar (once made) above the web view (add_browser_content).
    GtkWidget* content() const { return content_; }
    void set_content(GtkWidget* content) { content_ = content; }
    // The find bar, made on first use (find_bar.cpp); null before.
    FindBar* find_bar() const { return find_bar_.get(); }
    FindBar& keep_find_bar(std::unique_ptr<FindBar, FindBarDelete> bar);

    // Ctrl+wheel movement of a touchpad: adds this much up, and gives the whole zoom steps it
    // makes up to now (the rest waits for more).
    int take_scroll_zoom_steps(double delta_up);

    // The context menu's "Open Link in Browser" and "Save Image As…" (context_menu.cpp), made on
    // first use; null before.
    GSimpleAction* open_in_browser() const { return open_in_browser_.get(); }
    GSimpleAction* save_image_as() const { return save_image_as_.get(); }
    GSimpleAction* keep_open_in_browser(GObjectPtr<GSimpleAction> action) {
        open_in_browser_ = std::move(action);
        return open_in_browser_.get();
    }
    GSimpleAction* keep_save_image_as(GObjectPtr<GSimpleAction> action) {
        save_image_as_ = std::move(action);
        return save_image_as_.get();
    }

    // What the print dialog was last left with (null: nothing yet), and the page's own prints
    // (print.cpp): the user's gesture that lets the page print once, and the latest Cancel.
    GtkPrintSettings* print_settings() const { return print_settings_.get(); }
    GtkPageSetup* page_setup() const { return page_setup_.get(); }
    // The choices of a dialog that printed (copies of them).
    void keep_print_choices(GtkPrintSettings* settings, GtkPageSetup* setup);
    void note_print_gesture() { print_gesture_at_ = g_get_monotonic_time(); }
    void note_print_cancelled() { print_cancelled_at_ = g_get_monotonic_time(); }
    // Whether the page may open the dialog now; spends the gesture when it may.
    bool page_may_print();

    // A click, key or touch of the user has reached the web view (spelling.cpp).
    void note_user_input() { user_input_seen_ = true; }
    bool user_input_seen() const { return user_input_seen_; }
    // The spelling reports' script in the window's pages while it is wanted (spelling.cpp): the
    // window takes the script's reference; the one it held is given back.
    void keep_spelling_script(WebKitUserScript* script);
    WebKitUserScript* take_spelling_script();

    // Alt+Left or Alt+Right of the user went to the page, which says afterwards whether it left
    // the key alone; whether one went there within `limit` (it is spent either way).
    void note_history_key(bool back) { (back ? back_key_at_ : forward_key_at_) = g_get_monotonic_time(); }
    bool take_history_key(bool back, gint64 limit_us);

    // Ctrl+Q has asked the page whether it may be left; the program quits once the page agrees.
    void ask_quit() {
        quit_asked_ = true;
        quit_question_shown_ = false;
    }
    bool quit_asked() const { return quit_asked_; }
    // The page's leave-page question has shown for it.
    void note_quit_question() {
        if (quit_asked_) quit_question_shown_ = true;
    }
    bool quit_question_shown() const { return quit_question_shown_; }
    // Off: the page agreed, the user stayed, or the page went.
    void end_quit() {
        quit_asked_ = false;
        quit_question_shown_ = false;
    }

    // The page shows an element full screen (the Fullscreen API): the window's full screen is
    // then the page's, not the user's, and the user's own (F11) is what it was before.
    void page_entered_fullscreen(bool window_was_fullscreen) {
        if (!page_fullscreen_) fullscreen_before_page_ = window_was_fullscreen;
        page_fullscreen_ = true;
    }
    void page_left_fullscreen() { page_fullscreen_ = false; }
    bool page_fullscreen() const { return page_fullscreen_; }
    // The user's own full screen, given the window's as it shows.
    bool user_fullscreen(bool window_fullscreen) const {
        return page_fullscreen_ ? fullscreen_before_page_ : window_fullscreen;
    }

private:
    GtkWidget* content_ = nullptr;
    std::unique_ptr<FindBar, FindBarDelete> find_bar_;
    double scroll_zoom_ = 0;  // movement not yet turned into a zoom step
    GObjectPtr<GSimpleAction> open_in_browser_;
    GObjectPtr<GSimpleAction> save_image_as_;
    GObjectPtr<GtkPrintSettings> print_settings_;
    GObjectPtr<GtkPageSetup> page_setup_;
    gint64 print_gesture_at_ = 0;    // the user's latest input in the web view not spent on a dialog
    gint64 print_cancelled_at_ = 0;  // the latest Cancel of the dialog
    bool user_input_seen_ = false;
    WebKitUserScript* spelling_script_ = nullptr;
    // Monotonic times of the keys waiting for the page's report (0: none waiting).
    gint64 back_key_at_ = 0;
    gint64 forward_key_at_ = 0;
    bool quit_asked_ = false;
    bool quit_question_shown_ = false;
    bool page_fullscreen_ = false;
    bool fullscreen_before_page_ = false;
};

// The script world of the shell's own page scripts, where the pages' scripts can neither see nor
// imitate their reports.
inline constexpr const char* shell_script_world = "tovenmark-shell";

// Puts the window's view area into the window, with room above it for the find bar.
void add_browser_content(WebWindow& window);
// What the window keeps whichever web view it shows: the keys while the focus is outside the
// web view, its kept zoom level, spelling.
void connect_browser_window(WebWindow& window);
// Connects the keys, mouse buttons, zoom, find, print and context menu of the web view the
// window shows.
void connect_browser(WebWindow& window);

// Browser keys (browser_keys.cpp).
enum class BrowserAction {
    Reload,
    ReloadBypassingCache,
    Back,
    Forward,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    Find,
    FindNext,
    FindPrevious,
    Print,
    CloseWindow,
    Quit,
    ToggleFullscreen,
};
// The action of a key press, matched on the physical key on every keyboard layout.
std::optional<BrowserAction> browser_action_of(const GdkEventKey* event);
void run_browser_action(WebWindow& window, BrowserAction action);
// Whether the window shows full screen (the user's or a page's).
bool window_is_fullscreen(GtkWindow* window);
// A page's own full screen (the Fullscreen API), which is not the user's (web_window.cpp).
void connect_page_fullscreen(WebWindow& window);

// Zoom (zoom.cpp), kept by window label in the shared file (shell/util/zoom.h).
void set_zoom(WebWindow& window, double level);
void apply_kept_zoom(WebWindow& window);

// Find bar (find_bar.cpp).
void show_find_bar(WebWindow& window);
// The answers of the shown web view's search.
void connect_find_results(WebWindow& window);
// Goes to the next (or previous) match of the find bar's text; opens the bar when it is closed.
void find_again(WebWindow& window, bool backwards);

// Printing (print.cpp).
void print_page(WebWindow& window);
// The window's print dialog for a print operation of another view of its (a blank window's),
// under the rule of the page's own print: only at the user's gesture, never just after a Cancel.
void print_with_dialog(WebWindow& window, WebKitPrintOperation* operation);
void connect_print(WebWindow& window);

// Context menu (context_menu.cpp).
void connect_context_menu(WebWindow& window);

// Spelling (spelling.cpp): on for the window's web views; the dictionaries of their context are
// loaded when the user first goes into, or edits, a field that is checked.
void enable_spell_checking_on_demand(WebWindow& window);
// The user's input in the shown web view, which lets a report of the page count.
void watch_input_for_spelling(WebWindow& window);

// The application's actions on the desktop (app_actions.cpp): app.quit.
void add_application_actions(GtkBackend& backend, GApplication* application);
// The quit of the desktop, Ctrl+Q and app.quit: the program is asked, and decides.
void request_quit(GtkBackend& backend);

}  // namespace shell::gtk
