// What the backend's own tests may read of it and change in it, beyond the shell's API: one
// inspection call for a window, and the few settings that tests shorten. Only the targets that
// link shell_gtk_inspection (the tests' access layer) see this header. Main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <shell/app.h>

namespace shell::gtk {

// A window as it is at the moment of the call. The widgets are the window's (no reference is
// taken): valid while the window lasts, which the caller checks by inspecting again.
struct WindowInspection {
    GtkWindow* window = nullptr;
    // The web view the window shows and works with.
    WebKitWebView* web_view = nullptr;
    // The overlay that holds the window's web views (the one it shows, and any it readies or
    // leaves on top) and the bars that speak about the page.
    GtkWidget* view_area = nullptr;
    // The box above the view area where the find bar goes once it is made.
    GtkWidget* content = nullptr;
    // The offer to wait for or reload a page that doesn't answer; null until first made.
    GtkWidget* unresponsive_bar = nullptr;
    // Loads of the main frame that have finished (successfully or not) since the window was made.
    int finished_loads = 0;
    // Blank windows that pages of the window opened and that have not ended yet.
    int blank_windows = 0;
};

// The window of that label in the application's backend; nothing when there is none (or the
// application doesn't run on this backend).
std::optional<WindowInspection> inspect_window(const AppHandle& app, std::string_view label);
// The web context of the application's windows (made on first use); null on another backend.
WebKitWebContext* inspect_web_context(const AppHandle& app);

// Every response limit of navigate_within waits at most this long (nothing: as asked).
void cap_response_limits(std::optional<std::chrono::milliseconds> cap);
// The offer to wait or reload comes this long after WebKit has found the web process
// unresponsive.
inline constexpr std::chrono::milliseconds default_unresponsive_offer_delay{2000};
void set_unresponsive_offer_delay(std::chrono::milliseconds delay);
// How long a blank window that is sent nowhere lasts.
inline constexpr std::chrono::milliseconds default_blank_window_lifetime{20000};
void set_blank_window_lifetime(std::chrono::milliseconds lifetime);
// The memory a web process may use before it is ended, in MiB: the one in use, and a smaller one
// for a test, before the first window is made (0 goes back to the machine's share).
unsigned web_process_memory_limit_mib();
void set_web_process_memory_limit(unsigned mib);

}  // namespace shell::gtk
