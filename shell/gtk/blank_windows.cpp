// Blank windows. A web app often opens a window without an address at the user's click
// (`w = window.open('')`) and gives it its address later, once its server has answered
// (`w.location = url`); with no window object to hold, the app's next line fails. The program
// shows no second window, so a page that asks for a blank window at the user's gesture gets a
// web view related to the window's (the same web process, with `opener` and `closed` as a
// browser's), which is never shown:
//
//  - Its first navigation to an address is the page's request for a window of that address:
//    it goes to the window's new-window hook (which may load it in the window, hand it to the
//    system or refuse it), never into the blank view, and the blank window ends.
//  - The page's `close()` ends it; one that is sent nowhere ends after a while.
//  - Its questions (alert, confirm) are answered at once, and its print() is the window's.
//  - A window asked for with the page's own address and a fragment (`window.open('#')`), as
//    some pages ask for one to address later, is a blank window too: it doesn't load that.
//
// An ended blank window's view is destroyed, and the page sees its window closed.
#include "gtk_backend.h"

namespace shell::gtk {

struct BlankWindow {
    WebWindow* owner = nullptr;
    GObjectPtr<WebKitWebView> view;
    SourceId lifetime;
    bool ended = false;
    // The address the page asked the window for, when it is only a stand-in for the one to come.
    std::optional<std::string> placeholder;
};

void BlankWindowDelete::operator()(BlankWindow* blank) const {
    WebKitWebView* view = blank->view.get();
    g_signal_handlers_disconnect_by_data(view, blank);
    blank->lifetime.reset();
    // Closes the view's page; the reference goes with the entry.
    gtk_widget_destroy(GTK_WIDGET(view));
    delete blank;
}

namespace {

guint lifetime_ms = static_cast<guint>(default_blank_window_lifetime.count());

void forget_ended(WebWindow& window) { window.forget_ended_blank_windows(); }

// A view is not destroyed from inside one of its own signals: it goes from the main loop.
void end(BlankWindow& blank) {
    if (blank.ended) return;
    blank.ended = true;
    blank.owner->later(forget_ended);
}

bool is_blank(const url::Url& address) { return address.scheme() == "about"; }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& blank = *static_cast<BlankWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // Nothing of its own loads in a blank window, and it opens no window of its own.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto target = url::Url::parse(raw ? raw : "");
    // Its own blank document, which the page may write into.
    if (target && is_blank(*target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (blank.ended || !target) return TRUE;
    if (blank.placeholder) {
        // Its first load: the blank window stays blank, for the address to come.
        const bool first = target->href() == *blank.placeholder;
        blank.placeholder.reset();
        if (first) return TRUE;
    }
    end(blank);
    // It was opened at the user's gesture, and this is the one address it asks for. The hook
    // may close the window, and the blank window with it: nothing of it is used after.
    blank.owner->ask_new_window_hook(*target, Initiator::PageWithGesture);
    return TRUE;
}

void on_close(WebKitWebView*, gpointer data) { end(*static_cast<BlankWindow*>(data)); }

// A question in a window that never shows would wait for good, and the page with it (they share
// a web process): it is answered at once, as a user who dismisses it would (a leave-page
// question lets the window go).
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog, type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM);
    }
    return TRUE;
}

gboolean on_lifetime_over(gpointer data) {
    auto& blank = *static_cast<BlankWindow*>(data);
    blank.lifetime.release();  // this source ends here
    end(blank);
    return G_SOURCE_REMOVE;
}

// A page that writes what it prints into a blank window and prints that: the window's own print
// dialog prints it.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto& blank = *static_cast<BlankWindow*>(data);
    GtkBackend& backend = blank.owner->backend();
    const std::string label = blank.owner->label();
    // It lasts while the user answers the dialog (the main loop runs meanwhile), and as long
    // again after.
    blank.lifetime.reset();
    print_with_dialog(*blank.owner, operation);
    WebWindow* still = backend.find_window(label);
    const bool there = still && still->holds_blank_window(&blank);
    if (there && !blank.ended) blank.lifetime.reset(g_timeout_add(lifetime_ms, on_lifetime_over, &blank));
    return TRUE;
}

}  // namespace

GtkWidget* open_blank_window(WebWindow& window, std::optional<std::string> placeholder) {
    // The related view takes the web context, settings and page scripts of the window's.
    auto view = retain(WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(window.web_view())));
    if (!view) return nullptr;
    BlankWindowPtr blank(new BlankWindow);
    blank->owner = &window;
    blank->view = std::move(view);
    blank->placeholder = std::move(placeholder);
    BlankWindow* held = blank.get();
    g_signal_connect(held->view.get(), "decide-policy", G_CALLBACK(on_decide_policy), held);
    g_signal_connect(held->view.get(), "close", G_CALLBACK(on_close), held);
    g_signal_connect(held->view.get(), "script-dialog", G_CALLBACK(on_script_dialog), held);
    g_signal_connect(held->view.get(), "print", G_CALLBACK(on_print), held);
    held->lifetime.reset(g_timeout_add(lifetime_ms, on_lifetime_over, held));
    window.keep_blank_window(std::move(blank));
    return GTK_WIDGET(held->view.get());
}

void WebWindow::keep_blank_window(BlankWindowPtr blank) { blank_windows_.push_back(std::move(blank)); }

bool WebWindow::holds_blank_window(const BlankWindow* blank) const {
    return std::ranges::any_of(blank_windows_, [&](const BlankWindowPtr& open) { return open.get() == blank; });
}

void WebWindow::forget_ended_blank_windows() {
    std::erase_if(blank_windows_, [](const BlankWindowPtr& blank) { return blank->ended; });
}

void set_blank_window_lifetime(std::chrono::milliseconds lifetime) {
    lifetime_ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(1, lifetime.count()));
}

}  // namespace shell::gtk
