// Zoom: the level of each window kept across runs in the shared zoom file (shell/util/zoom.h),
// by the window's label. The level is the web view's: it holds for every page the window shows.
#include <algorithm>

#include <shell/util/zoom.h>

#include "gtk_backend.h"

namespace shell::gtk {

void set_zoom(WebWindow& window, double level) {
    level = std::clamp(level, min_zoom_level, max_zoom_level);
    WebKitWebView* web_view = window.web_view();
    if (same_zoom_level(webkit_web_view_get_zoom_level(web_view), level)) return;
    webkit_web_view_set_zoom_level(web_view, level);

    auto path = zoom_path(window.backend().context().config.identifier);
    if (!path) return;
    // A failed write keeps the earlier file; the zoom holds for this run all the same.
    (void)keep_zoom_level(*path, window.label(), level);
}

void apply_kept_zoom(WebWindow& window) {
    auto path = zoom_path(window.backend().context().config.identifier);
    if (!path) return;
    const auto levels = read_zoom_levels(*path);
    if (auto it = levels.find(window.label()); it != levels.end()) {
        webkit_web_view_set_zoom_level(window.web_view(), it->second);
    }
}

}  // namespace shell::gtk
