// The web view a window shows, and the one it readies for the web.
//
// A window's first page is a built-in one (the start screen) that hands the window over to the
// web app. Rendered in the same web process, the web app would carry what the built-in page left
// there (code, heaps, fonts, layers) for as long as it runs. So a window whose first page is
// built-in readies a second web view at once, whose web process starts beside the built-in
// page's, and the shell's load of a web address from the built-in page goes into it:
//
//  - The window works with the ready view from that load on: every part's handlers move to it,
//    and the navigation arrangement starts afresh there. The view left behind speaks for the
//    window no more (its pages' commands have no window).
//  - The view left stays on top, showing the built-in page, until the web page has painted
//    something of its own (or its load has finished, or a few seconds have gone by): the window
//    never shows an empty view in between, as one web view going from page to page never does.
//    It then goes, and its web process with it.
//  - A load that ends before its page began to arrive (the server can't be reached, the
//    navigation hook refused the response, the response limit) brings the view left back: the
//    window shows and works with the built-in page as before, and the ready view waits for the
//    next load of a web address. A load of another web address that the shell makes meanwhile
//    (a link that came) takes the first one's place in the ready view, and the view left stays
//    on top for it in the same way.
//  - A question of the server's that the engine asks in the view (HTTP authentication) brings
//    the ready view up at once: the user must see it to answer it (load_failure.cpp).
//
// Only the first such load has a view of its own; later ones go from page to page in the view
// the window shows, as any other load does.
#include "gtk_backend.h"
#include "page_scripts.h"

namespace shell::gtk {

namespace {

constexpr const char* first_paint_channel = "firstPaint";

// The view left goes at the latest this long after the new page began to arrive, or after it
// has loaded: a page may paint nothing that counts as its first paint (an empty document).
constexpr guint curtain_limit_ms = 3000;
constexpr guint curtain_after_load_ms = 300;

WebWindow& window_of(gpointer data) { return *static_cast<WebWindow*>(data); }

}  // namespace

void WebWindow::ready_view_for_the_web() {
    if (ready_view_) return;
    WebKitWebView* shown = web_view();
    auto view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                                    "web-context", webkit_web_view_get_context(shown),
                                                    "user-content-manager", webkit_web_view_get_user_content_manager(shown),
                                                    "settings", webkit_web_view_get_settings(shown),
                                                    nullptr)));
    // Asked to run a script, the view starts its web process, with nothing in it and nothing in
    // its history (a page loaded for the purpose would be one to go back to).
    webkit_web_view_evaluate_javascript(view.get(), "0", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // It lies under the view the window shows, realized and sized, so that its first page
    // finds it ready to draw; out of the focus chain, as nothing of it shows.
    GtkWidget* widget = GTK_WIDGET(view.get());
    gtk_widget_set_can_focus(widget, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(view_area_), widget);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(view_area_), widget, 0);
    gtk_widget_show(widget);
    ready_view_ = std::move(view);

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shown);
    if (webkit_user_content_manager_register_script_message_handler_in_world(content, first_paint_channel,
                                                                              shell_script_world)) {
        const std::string signal = std::string("script-message-received::") + first_paint_channel;
        connect(content, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                    WebWindow& window = window_of(data);
                    if (window.swap_ == Swap::Final) window.lift_curtain();
                }));
    }
}

bool WebWindow::load_in_ready_view(const url::Url& target) {
    if (swap_ == Swap::Provisional) {
        if (is_web_address(target)) {
            // Another web address (a link that came meanwhile) takes the first one's place in
            // the ready view: the view left stays on top until that one's page has painted, and
            // comes back should it end before it began to arrive.
            swap_load_replaced_ = true;
            return false;
        }
        // A page of the window's own: the window stays with the view it shows now.
        hold_curtain(curtain_limit_ms);
        return false;
    }
    if (!ready_view_ || swap_ != Swap::Idle || !is_web_address(target)) return false;
    auto shown = current_url();
    if (!shown || shown->scheme() != builtin_scheme) return false;
    watch_first_paint(true);
    curtain_ = swap_view(std::move(ready_view_));
    swap_ = Swap::Provisional;
    return true;
}

GObjectPtr<WebKitWebView> WebWindow::swap_view(GObjectPtr<WebKitWebView> next) {
    GObjectPtr<WebKitWebView> previous = std::move(web_view_);
    GtkWidget* left = GTK_WIDGET(previous.get());
    disconnect_from(previous.get());
    disconnect_from(webkit_web_view_get_find_controller(previous.get()));
    const bool focused = gtk_widget_has_focus(left);

    web_view_ = std::move(next);
    GtkWidget* view = GTK_WIDGET(web_view_.get());
    // What was remembered of the last view's loads is not this one's; the count of loads goes on.
    const int finished_loads = navigation.finished_loads;
    navigation = NavigationState{};
    navigation.finished_loads = finished_loads;
    hide_offer();
    webkit_web_view_set_zoom_level(web_view_.get(), webkit_web_view_get_zoom_level(previous.get()));
    // Both stay where they lie: the ready view under the one it takes over from, which shows
    // until the new page has painted; the one that comes back on top.
    gtk_widget_set_can_focus(left, FALSE);
    gtk_widget_set_can_focus(view, TRUE);
    connect_view();
    if (focused) gtk_widget_grab_focus(view);
    return previous;
}

void WebWindow::watch_swap() {
    connect(web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                window_of(data).swap_load_changed(event);
            }));
}

void WebWindow::swap_load_changed(WebKitLoadEvent event) {
    switch (swap_) {
        case Swap::Idle:
            return;
        case Swap::Provisional:
            if (event == WEBKIT_LOAD_STARTED) {
                swap_load_replaced_ = false;
            } else if (event == WEBKIT_LOAD_COMMITTED) {
                hold_curtain(curtain_limit_ms);
            } else if (event == WEBKIT_LOAD_FINISHED && !swap_load_replaced_) {
                // Ended before its page began to arrive: the window shows and works with the view
                // it left, and the ready view waits for the next web address.
                watch_first_paint(false);
                ready_view_ = swap_view(std::move(curtain_));
                swap_ = Swap::Idle;
            }
            return;
        case Swap::Final:
            // Its paint comes soon after, if it hasn't come yet.
            if (event == WEBKIT_LOAD_FINISHED) hold_curtain(curtain_after_load_ms);
            return;
    }
}

void WebWindow::hold_curtain(guint limit_ms) {
    swap_ = Swap::Final;
    curtain_timeout_.reset(g_timeout_add(limit_ms, [](gpointer data) -> gboolean {
        window_of(data).curtain_timeout_.release();  // this source ends here
        window_of(data).lift_curtain();
        return G_SOURCE_REMOVE;
    }, this));
}

void WebWindow::lift_curtain() {
    swap_ = Swap::Idle;
    swap_load_replaced_ = false;
    curtain_timeout_.reset();
    watch_first_paint(false);
    if (!curtain_) return;
    gtk_container_remove(GTK_CONTAINER(view_area_), GTK_WIDGET(curtain_.get()));
    // Its web process ends with its last view.
    curtain_.reset();
}

void WebWindow::watch_first_paint(bool on) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_view());
    if (on && !first_paint_script_) {
        first_paint_script_ = webkit_user_script_new_for_world(
            first_paint_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            shell_script_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, first_paint_script_);
    } else if (!on && first_paint_script_) {
        webkit_user_content_manager_remove_script(content, first_paint_script_);
        webkit_user_script_unref(first_paint_script_);
        first_paint_script_ = nullptr;
    }
}

bool is_web_address(const url::Url& address) { return address.scheme() == "http" || address.scheme() == "https"; }

bool is_web_address(std::string_view address) {
    auto parsed = url::Url::parse(address);
    return parsed && is_web_address(*parsed);
}

}  // namespace shell::gtk
