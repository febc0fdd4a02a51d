// The web views a window swaps (view_swap.h): the one it readies for the web, the one it leaves
// on top, and the one that readies the way to a server.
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
#include "view_swap.h"

#include "activation.h"
#include "gtk_backend.h"
#include "page_scripts.h"

namespace shell::gtk {

namespace {

constexpr const char* first_paint_channel = "firstPaint";

// The view left goes at the latest this long after the new page began to arrive, or after it
// has loaded: a page may paint nothing that counts as its first paint (an empty document).
constexpr guint curtain_limit_ms = 3000;
constexpr guint curtain_after_load_ms = 300;

}  // namespace

ViewSwap::~ViewSwap() {
    stop();
    drop_early_view();
}

void ViewSwap::stop() {
    disconnect_ahead();
    ahead_.reset();
    curtain_timeout_.reset();
    if (first_paint_script_) webkit_user_script_unref(first_paint_script_);
    first_paint_script_ = nullptr;
}

void ViewSwap::ready_for_the_web() {
    if (ready_) return;
    WebKitWebView* shown = window_.web_view();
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
    GtkWidget* area = window_.view_area();
    gtk_widget_set_can_focus(widget, FALSE);
    // Nor is it drawn: until the view the window shows has drawn its first page, this one's
    // blank white would show through it.
    gtk_widget_set_opacity(widget, 0);
    gtk_overlay_add_overlay(GTK_OVERLAY(area), widget);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(area), widget, 0);
    gtk_widget_show(widget);
    ready_ = std::move(view);

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shown);
    if (webkit_user_content_manager_register_script_message_handler_in_world(content, first_paint_channel,
                                                                              shell_script_world)) {
        const std::string signal = std::string("script-message-received::") + first_paint_channel;
        window_.connect(content, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                            auto& swap = *static_cast<ViewSwap*>(data);
                            if (swap.state_ == State::Final) {
                                swap.lift_curtain();
                            } else if (swap.ahead_ && swap.state_ == State::Idle) {
                                // Only the load ahead has a new document while the window is idle.
                                swap.ahead_->painted = true;
                            }
                        }), this);
    }
}

ViewSwap::Ahead ViewSwap::load(const url::Url& target) {
    // A load of another address ends the one made ahead: what it left goes with it.
    if (ahead_ && ahead_->uri != target.href()) end_ahead();
    if (state_ == State::Provisional) {
        if (is_web_address(target)) {
            // Another web address (a link that came meanwhile) takes the first one's place in
            // the ready view: the view left stays on top until that one's page has painted, and
            // comes back should it end before it began to arrive.
            load_replaced_ = true;
            return Ahead::None;
        }
        // A page of the window's own: the window stays with the view it shows now.
        hold_curtain(curtain_limit_ms);
        return Ahead::None;
    }
    if (!ready_ || state_ != State::Idle || !is_web_address(target)) return Ahead::None;
    auto shown = window_.current_url();
    if (!shown || shown->scheme() != builtin_scheme) return Ahead::None;
    std::optional<LoadAhead> ahead;
    if (ahead_) {
        disconnect_ahead();
        ahead = std::move(ahead_);
        ahead_.reset();
    }
    watch_first_paint(true);
    gtk_widget_set_opacity(GTK_WIDGET(ready_.get()), 1);
    curtain_ = window_.show_view(std::move(ready_));
    if (!ahead || !ahead->committed) {
        // Until the page begins to arrive the view left comes back should the load end first.
        state_ = State::Provisional;
        return ahead ? Ahead::Pending : Ahead::None;
    }
    // The page committed out of sight: it is the window's page from now on, which the window's
    // own commit handlers didn't see.
    forget_activation_reports(window_);
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(window_.web_view()), TRUE);
    if (ahead->finished) window_.navigation().load_finished();
    if (ahead->painted) {
        lift_curtain();
    } else {
        hold_curtain(ahead->finished ? curtain_after_load_ms : curtain_limit_ms);
    }
    return Ahead::Arrived;
}

void ViewSwap::watch_shown_view() {
    window_.connect(window_.web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                        static_cast<ViewSwap*>(data)->load_changed(event);
                    }), this);
}

void ViewSwap::load_changed(WebKitLoadEvent event) {
    switch (state_) {
        case State::Idle:
            return;
        case State::Provisional:
            if (event == WEBKIT_LOAD_STARTED) {
                load_replaced_ = false;
            } else if (event == WEBKIT_LOAD_COMMITTED) {
                hold_curtain(curtain_limit_ms);
            } else if (event == WEBKIT_LOAD_FINISHED && !load_replaced_) {
                // Ended before its page began to arrive: the window shows and works with the view
                // it left, and the ready view waits for the next web address.
                watch_first_paint(false);
                ready_ = window_.show_view(std::move(curtain_));
                state_ = State::Idle;
            }
            return;
        case State::Final:
            // Its paint comes soon after, if it hasn't come yet.
            if (event == WEBKIT_LOAD_FINISHED) hold_curtain(curtain_after_load_ms);
            return;
    }
}

void ViewSwap::uncover() {
    if (curtain_) lift_curtain();
}

void ViewSwap::hold_curtain(guint limit_ms) {
    state_ = State::Final;
    curtain_timeout_.reset(g_timeout_add(limit_ms, [](gpointer data) -> gboolean {
        auto& swap = *static_cast<ViewSwap*>(data);
        swap.curtain_timeout_.release();  // this source ends here
        swap.lift_curtain();
        return G_SOURCE_REMOVE;
    }, this));
}

void ViewSwap::lift_curtain() {
    state_ = State::Idle;
    load_replaced_ = false;
    curtain_timeout_.reset();
    watch_first_paint(false);
    if (!curtain_) return;
    gtk_container_remove(GTK_CONTAINER(window_.view_area()), GTK_WIDGET(curtain_.get()));
    // Its web process ends with its last view.
    curtain_.reset();
}

void ViewSwap::watch_first_paint(bool on) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window_.web_view());
    if (on && !first_paint_script_) {
        first_paint_script_ = webkit_user_script_new_for_world(
            first_paint_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            shell_script_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, first_paint_script_);
    } else if (!on && first_paint_script_ && !ahead_) {
        webkit_user_content_manager_remove_script(content, first_paint_script_);
        webkit_user_script_unref(first_paint_script_);
        first_paint_script_ = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Readying the way to a server before a window's page asks for it.
//
// The engine opens a connection ahead (the name looked up, TCP, TLS) when the program asks a web
// view for a load: in the network process, at once, while the web process that will ask for the
// page may still be starting. That is what speeds up a window's own first load of a server, and
// there is no call for the connection alone. So the window asks a web view of its own for a load
// of the server's origin and refuses that load as soon as the engine asks whether to go on: the
// server hears nothing but the connection, which the start screen's check and the web app's page
// then take. The view never shows, shares the web process of the window's (a related view, so
// that no process starts for it), and goes once its load has been refused.
//
// A page's own Link header would open the connection only once the page's response is in its
// web process, and then beside this one instead of sharing it.

void ViewSwap::connect_ahead(const url::Url& origin) {
    drop_early_view();  // an earlier one, if any, goes
    early_ = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", window_.web_view(), nullptr)));
    early_refused_ = false;
    g_signal_connect(early_.get(), "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType,
                                    gpointer data) -> gboolean {
                         webkit_policy_decision_ignore(decision);
                         // The view goes once the engine is done with this signal, unless a
                         // later address has taken its place meanwhile.
                         auto& swap = *static_cast<ViewSwap*>(data);
                         swap.early_refused_ = true;
                         swap.window_.later([](WebWindow& window) {
                             if (window.views_.early_refused_) window.views_.drop_early_view();
                         });
                         return TRUE;
                     }),
                     this);
    webkit_web_view_load_uri(early_.get(), origin.href().c_str());
}

void ViewSwap::drop_early_view() {
    if (!early_) return;
    g_signal_handlers_disconnect_by_data(early_.get(), this);
    early_.reset();
    early_refused_ = false;
}


// ---------------------------------------------------------------------------------------------
// Loading the web app's page ahead of the hand-over.
//
// The start screen checks the server before it hands the window over; the page the hand-over
// goes to is asked for meanwhile, in the ready view, so that the check and the page take their
// round trips side by side instead of one after the other. Until the hand-over the load is out
// of sight: the ready view lies under the view the window shows, out of the focus chain, and
// speaks for no window, so that its page's commands are refused (the schemes' handlers find no
// window for it) and nothing of the window's parts acts for it. What would show or act on its own
// is answered here: permission requests and script dialogs are answered no, and a load that would
// show a question (HTTP authentication), leave the server's pages, start the desktop sign-in,
// save a file or show an error page ends, leaving that to the hand-over, which loads the address
// afresh, with every step put to the navigation hook that acts.
//
// Each step of the load (a redirect, the page's own navigation, the main resource's response)
// goes to the window's would_allow, the navigation policy asked without acting; frames load as
// they would in the window. The hand-over to the same address takes the ready view as it is
// (ViewSwap::load); an end of any other kind (a failed check, a link, another server, another
// page in the window) takes the view with everything it loaded, history and all, and readies a
// new one.

namespace {

// Schemes whose loads end in a response, where the main frame can be told from a frame.
bool ahead_has_response(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob";
}

}  // namespace

void ViewSwap::load_ahead(const url::Url& target) {
    if (!is_web_address(target)) return;
    auto shown = window_.current_url();
    const bool builtin_shown = shown && shown->scheme() == builtin_scheme;
    if (!ready_ || state_ != State::Idle || !builtin_shown) {
        // No view to load it in: the load itself will come with the hand-over.
        if (auto origin = url::Url::parse(target.origin() + "/")) connect_ahead(*origin);
        return;
    }
    if (ahead_ && ahead_->uri == target.href()) return;
    end_ahead();
    // The load opens the connection itself.
    drop_early_view();
    ahead_ = LoadAhead{.uri = target.href()};
    WebKitWebView* view = ready_.get();
    // Not drawn until the hand-over, also when it is the view a hand-over that ended gave back.
    gtk_widget_set_opacity(GTK_WIDGET(view), 0);
    auto on = [&](const char* signal, GCallback handler) {
        ahead_->handlers.push_back(g_signal_connect(view, signal, handler, this));
    };
    on("decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data) -> gboolean {
           return static_cast<ViewSwap*>(data)->ahead_policy(decision, type);
       }));
    on("load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
           static_cast<ViewSwap*>(data)->ahead_load_changed(event);
       }));
    // No error page out of sight: the hand-over reports the server that can't be reached.
    on("load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) -> gboolean {
           static_cast<ViewSwap*>(data)->end_ahead_later();
           return TRUE;
       }));
    // The question is the hand-over's to show, where the user sees it.
    on("authenticate", G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest*, gpointer data) -> gboolean {
           static_cast<ViewSwap*>(data)->end_ahead_later();
           return TRUE;
       }));
    on("permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
           webkit_permission_request_deny(request);
           return TRUE;
       }));
    // Answered as if dismissed: nobody sees them.
    on("script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer) -> gboolean { return TRUE; }));
    watch_first_paint(true);
    webkit_web_view_load_uri(view, ahead_->uri.c_str());
}

gboolean ViewSwap::ahead_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (!ahead_) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = raw ? raw : "";
        const bool redirect = webkit_navigation_action_is_redirect(action);
        if (!redirect && uri == ahead_->uri) return FALSE;
        auto target = url::Url::parse(uri);
        if (!target) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // A redirect to the desktop sign-in is decided before it is followed; a page the policy
        // would refuse or hand to the browser ends the load, so that its request never leaves.
        if (redirect) {
            if (window_.wants_decision_at_once(uri) || !window_.would_allow(uri)) {
                webkit_policy_decision_ignore(decision);
                end_ahead_later();
                return TRUE;
            }
            return FALSE;
        }
        // A frame or the page may go where a response tells which; an address without one is
        // decided now, and what the policy wouldn't allow isn't acted on (a hidden page has no
        // user to hand anything over for).
        if (ahead_has_response(target->scheme())) return FALSE;
        if (window_.would_allow(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const gchar* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string uri = raw ? raw : "";
    // An attachment is saved only when someone asked for it; a page the policy wouldn't show is
    // the hand-over's to decide.
    if (is_download(response) || (uri != ahead_->uri && !window_.would_allow(uri))) {
        webkit_policy_decision_ignore(decision);
        end_ahead_later();
        return TRUE;
    }
    return FALSE;
}

void ViewSwap::ahead_load_changed(WebKitLoadEvent event) {
    if (!ahead_) return;
    if (event == WEBKIT_LOAD_COMMITTED) {
        ahead_->committed = true;
        ahead_->finished = false;
        note_committed_address(ready_.get());
    } else if (event == WEBKIT_LOAD_FINISHED) {
        ahead_->finished = true;
        // Ended before a page began to arrive (an answer without content, a refused step).
        if (!ahead_->committed) end_ahead_later();
    }
}

void ViewSwap::disconnect_ahead() {
    if (!ahead_) return;
    if (ready_) {
        for (gulong handler : ahead_->handlers) g_signal_handler_disconnect(ready_.get(), handler);
    }
    ahead_->handlers.clear();
}

void ViewSwap::end_ahead_later() {
    if (!ahead_ || ahead_->ending) return;
    ahead_->ending = true;
    // Only this load ahead: one begun meanwhile is not ending.
    window_.later([](WebWindow& window) {
        if (window.views_.ahead_ && window.views_.ahead_->ending) window.views_.end_ahead();
    });
}

void ViewSwap::end_ahead() {
    if (!ahead_) return;
    disconnect_ahead();
    ahead_.reset();
    if (state_ == State::Idle) watch_first_paint(false);
    if (!ready_) return;
    // The view goes with its page, its history and its loads (its web process ends with it); a
    // new one is readied for the next load of a web address.
    gtk_container_remove(GTK_CONTAINER(window_.view_area()), GTK_WIDGET(ready_.get()));
    ready_.reset();
    ready_for_the_web();
}

}  // namespace shell::gtk
