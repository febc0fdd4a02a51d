// A page that keeps its web process busy (a script that never ends) can't paint or answer, but
// the window around it can: once the web process has not answered for a while, the window says
// so and offers to wait or to reload, which ends the web process and loads the page afresh.
//
// A page that asks its user something (its leave-page question, alert, confirm or prompt, a
// permission question, a sign-in, the file chooser, the print dialog) waits for the answer: the
// engine finds its web process unresponsive then too (a load or a mouse movement it sent waits
// for an answer the page can't give while it asks), but the page is not hung, and the offer,
// whose Reload would end the page without the question, waits until the user has answered.
#include <atomic>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

constexpr const char* unresponsive_text = "The page isn't responding.";
constexpr const char* wait_label = "Wait";
constexpr const char* reload_label = "Reload";
enum Response { response_wait = 1, response_reload = 2 };

std::atomic<long long> offer_delay_ms{default_unresponsive_offer_delay.count()};

// The token of a sign-in question, kept on its request: it lasts as long as the request, which
// the engine lets go of when the question is answered or its load has gone, not the window.
constexpr const char* question_key = "shell-question";

using QuestionToken = WebWindow::QuestionToken;

}  // namespace

void set_unresponsive_offer_delay(std::chrono::milliseconds delay) { offer_delay_ms = delay.count(); }

void WebWindow::hide_offer() {
    unresponsive_timeout_.reset();
    if (unresponsive_bar_) gtk_widget_hide(unresponsive_bar_);
}

// Offers once the web process has stayed unresponsive for the delay (WebKit itself only calls
// it unresponsive after a few seconds without an answer).
void WebWindow::offer_later() {
    if (unresponsive_timeout_) return;
    unresponsive_timeout_.reset(g_timeout_add(static_cast<guint>(offer_delay_ms.load()), [](gpointer data) -> gboolean {
        auto& window = *static_cast<WebWindow*>(data);
        window.unresponsive_timeout_.release();  // this source ends here
        if (webkit_web_view_get_is_web_process_responsive(window.web_view())) return G_SOURCE_REMOVE;
        if (window.waiting_for_user()) {
            // Looked at again after another while: the page may still not answer once it has
            // its answer.
            window.offer_later();
        } else {
            show_bar_over_page(window.unresponsive_bar_);
        }
        return G_SOURCE_REMOVE;
    }, this));
}

void WebWindow::responsive_changed() {
    if (webkit_web_view_get_is_web_process_responsive(web_view())) {
        hide_offer();
    } else {
        offer_later();
    }
}

void WebWindow::offer_answered(gint response) {
    hide_offer();
    WebKitWebView* view = web_view();
    if (response == response_reload) {
        // The busy process is ended (the shell asked for it, so it isn't taken for a crash) and
        // the page loads afresh in a new one.
        webkit_web_view_terminate_web_process(view);
        webkit_web_view_reload(view);
    } else if (!webkit_web_view_get_is_web_process_responsive(view)) {
        // Waiting: asked again if it still doesn't answer after another while.
        offer_later();
    }
}

void WebWindow::watch_responsiveness() {
    GtkWidget* bar = gtk_info_bar_new_with_buttons(wait_label, response_wait, reload_label, response_reload, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
    GtkWidget* text = gtk_label_new(unresponsive_text);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
    gtk_widget_show(text);
    place_bar_over_page(view_area_, bar);
    unresponsive_bar_ = bar;
    connect(bar, "response", G_CALLBACK(+[](GtkInfoBar*, gint response, gpointer data) {
                static_cast<WebWindow*>(data)->offer_answered(response);
            }));
}

void WebWindow::connect_responsiveness() {
    connect(web_view(), "notify::is-web-process-responsive", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                static_cast<WebWindow*>(data)->responsive_changed();
            }));
    // The engine's questions in the web view (waiting_for_user sees them while they show): a
    // page that asks answers, whatever the engine found a moment ago.
    connect(web_view(), "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
                auto& window = *static_cast<WebWindow*>(data);
                window.hide_offer();
                if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
                    window.browser().note_quit_question();
                }
                return FALSE;  // the engine's own question
            }));
    // A sign-in question waits from the request until it is answered, whoever shows it.
    connect(web_view(), "authenticate", G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) -> gboolean {
                auto& window = *static_cast<WebWindow*>(data);
                window.hide_offer();
                g_object_set_data_full(G_OBJECT(request), question_key, new QuestionToken(window.question_opened()),
                                       [](gpointer token) { delete static_cast<QuestionToken*>(token); });
                auto answered = +[](WebKitAuthenticationRequest* request, gpointer) {
                    g_object_set_data(G_OBJECT(request), question_key, nullptr);
                };
                g_signal_connect(request, "authenticated", G_CALLBACK(answered), nullptr);
                g_signal_connect(request, "cancelled", G_CALLBACK(answered), nullptr);
                return FALSE;
            }));
}

void WebWindow::leave_unresponsive_page() {
    WebKitWebView* view = web_view();
    if (webkit_web_view_get_is_web_process_responsive(view)) return;
    // Nor is a page that waits for its user's answer ended: it goes on once it has it.
    if (waiting_for_user()) return;
    hide_offer();
    webkit_web_view_terminate_web_process(view);
}

}  // namespace shell::gtk
