// A page that keeps its web process busy (a script that never ends) can't paint or answer, but
// the window around it can: once the web process has not answered for a while, the window says
// so and offers to wait or to reload, which ends the web process and loads the page afresh.
#include <atomic>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

constexpr const char* unresponsive_text = "The page isn't responding.";
constexpr const char* wait_label = "Wait";
constexpr const char* reload_label = "Reload";
enum Response { response_wait = 1, response_reload = 2 };

std::atomic<long long> offer_delay_ms{default_unresponsive_offer_delay.count()};

void cancel_offer_timer(WebWindow& window) {
    if (window.unresponsive_timeout == 0) return;
    g_source_remove(window.unresponsive_timeout);
    window.unresponsive_timeout = 0;
}

void hide_offer(WebWindow& window) {
    cancel_offer_timer(window);
    if (window.unresponsive_bar) gtk_widget_hide(window.unresponsive_bar);
}

// Offers once the web process has stayed unresponsive for the delay (WebKit itself only calls
// it unresponsive after a few seconds without an answer).
void offer_later(WebWindow& window) {
    if (window.unresponsive_timeout != 0) return;
    window.unresponsive_timeout = g_timeout_add(static_cast<guint>(offer_delay_ms.load()), [](gpointer data) -> gboolean {
        auto& window = *static_cast<WebWindow*>(data);
        window.unresponsive_timeout = 0;
        if (!webkit_web_view_get_is_web_process_responsive(window.web_view.get())) {
            gtk_widget_show(window.unresponsive_bar);
        }
        return G_SOURCE_REMOVE;
    }, &window);
}

void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    if (webkit_web_view_get_is_web_process_responsive(window.web_view.get())) {
        hide_offer(window);
    } else {
        offer_later(window);
    }
}

void on_offer_response(GtkInfoBar*, gint response, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    hide_offer(window);
    WebKitWebView* web_view = window.web_view.get();
    if (response == response_reload) {
        // The busy process is ended (the shell asked for it, so it isn't taken for a crash) and
        // the page loads afresh in a new one.
        webkit_web_view_terminate_web_process(web_view);
        webkit_web_view_reload(web_view);
    } else if (!webkit_web_view_get_is_web_process_responsive(web_view)) {
        // Waiting: asked again if it still doesn't answer after another while.
        offer_later(window);
    }
}

}  // namespace

void set_unresponsive_offer_delay(std::chrono::milliseconds delay) { offer_delay_ms = delay.count(); }

void watch_responsiveness(WebWindow& window, GtkBox* content) {
    GtkWidget* bar = gtk_info_bar_new_with_buttons(wait_label, response_wait, reload_label, response_reload, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
    GtkWidget* text = gtk_label_new(unresponsive_text);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
    gtk_widget_show(text);
    gtk_box_pack_start(content, bar, FALSE, FALSE, 0);
    window.unresponsive_bar = bar;
    g_signal_connect(bar, "response", G_CALLBACK(on_offer_response), &window);
    g_signal_connect(window.web_view.get(), "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                     &window);
}

void leave_unresponsive_page(WebWindow& window) {
    WebKitWebView* web_view = window.web_view.get();
    if (webkit_web_view_get_is_web_process_responsive(web_view)) return;
    hide_offer(window);
    webkit_web_view_terminate_web_process(web_view);
}

void stop_watching_responsiveness(WebWindow& window) {
    cancel_offer_timer(window);
    if (window.unresponsive_bar) g_signal_handlers_disconnect_by_data(window.unresponsive_bar, &window);
}

}  // namespace shell::gtk
