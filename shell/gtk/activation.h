// Which document of a window's page acts (activation.cpp). WebKit names no document on a
// permission request, a print or a download, and its address of the web view is the one a load
// is going to once it has started. What the shell knows instead: the top document's address as
// it was committed, and the document the user last pressed a key, a mouse button or a touch in,
// which a script of the shell's own in every frame reports (activation_script.js). Internal to
// shell/gtk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <shell/url.h>

namespace shell::gtk {

class WebWindow;

// The user's latest act in a document of the window's page.
struct UserActivation {
    bool top = false;    // in the top document, else in a frame
    std::string origin;  // the document's origin, serialized ("null" for an opaque one)
    gint64 at = 0;       // monotonic time
};

// How long an act of the user lets a document do what needs one (read the clipboard, print,
// download): as long as a browser's transient activation, with room for a busy machine.
inline constexpr gint64 activation_lifetime_us = 5 * G_USEC_PER_SEC;

// The reports of the window's frames; once for the window.
void connect_activation_reports(WebWindow& window);
// Follows the commits of the web view the window shows.
void connect_committed_address(WebWindow& window);
// A load of a view the window doesn't show yet committed (a load ahead, view_swap.cpp): the view
// keeps its address as the window's own commits do.
void note_committed_address(WebKitWebView* web_view);
// The window now shows a page that committed out of sight: what was reported of the page it
// showed before is not this one's.
void forget_activation_reports(WebWindow& window);

// Whether the shown page holds, or has held since its load committed, a frame whose origin is
// not the top document's (an opaque one included). A frame's script may act where WebKit names
// no document: while no other site is in the page, that can only be the page's own.
bool page_holds_other_origins(WebWindow& window);
// The origin of an address's document as the engine serializes it (a blob: address's is its
// creator's); "null" for an opaque one.
std::string origin_of(std::string_view address);

// The user's latest act in the shown page, when it is at most `lifetime` old.
std::optional<UserActivation> recent_activation(WebWindow& window, gint64 lifetime = activation_lifetime_us);
// When the user last acted in the shown page (0: not since its load committed).
gint64 last_activation_at(WebWindow& window);
// The address of the top document the web view shows, as its load committed it (nothing before
// the first commit). A load that has begun but not committed doesn't change it.
std::optional<url::Url> committed_address(WebKitWebView* web_view);

}  // namespace shell::gtk
