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

// What a window keeps for these parts beside its web view.
struct BrowserState {
    GtkWidget* content = nullptr;  // the box that holds the find bar (once made) above the web view
    std::unique_ptr<FindBar, FindBarDelete> find_bar;  // made on first use
    double scroll_zoom = 0;        // Ctrl+wheel movement not yet turned into a zoom step
    GObjectPtr<GSimpleAction> open_in_browser;  // the context menu's "Open Link in Browser"
    GObjectPtr<GSimpleAction> save_image_as;    // and its "Save Image As…"
    GObjectPtr<GtkPrintSettings> print_settings;  // what the print dialog was last left with
    GObjectPtr<GtkPageSetup> page_setup;
    bool user_input_seen = false;  // a click, key or touch of the user has reached the web view
    // Monotonic times at which Alt+Left and Alt+Right of the user went to the page, which says
    // afterwards whether it left them alone (0: none waiting).
    gint64 back_key_at = 0;
    gint64 forward_key_at = 0;
    // Ctrl+Q has asked the page whether it may be left; the program quits once the page agrees.
    bool quit_asked = false;
    bool quit_question_shown = false;  // and the page's leave-page question has shown
    // The page shows an element full screen (the Fullscreen API): the window's full screen is
    // then the page's, not the user's, and the user's own (F11) is what it was before.
    bool page_fullscreen = false;
    bool fullscreen_before_page = false;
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
