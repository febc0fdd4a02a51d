// Top-level loads whose server can't be reached, and the hand-over of navigate_within: both go to
// the window's on_load_failed hook, and the web view shows no error page of its own for them.
//
// The hand-over runs from the shell's load with a response limit until a page of its address
// has begun to arrive (the load commits). Until then the window has nothing of the address to
// show, so every other end of it is a failure too: no response within the limit, the server
// not reached, a redirect the navigation hook refused, an answer without content (204), an
// attachment (which a hand-over doesn't save: nobody asked for a file), a load stopped. A load of
// the shell's own that comes while it waits (a link of the deep-link service, say) goes on with
// the hand-over: its limit starts again for that address, and the load it cut short is no
// failure. A question to the user (the server's HTTP authentication, above all) is the user's to
// answer: while one is open the limit waits, and it starts again once the last has gone.
//
// The navigation arrangement (navigation.cpp) handles a failed load first: a load it puts to the
// navigation hook at that moment and the hook refuses is finished there (its handler answers the
// signal, so this one isn't called). What reaches this file's load-failed handler is a load the
// window was allowed to make.
#include <algorithm>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

// Set by the tests to wait less than the program asks for.
std::optional<std::chrono::milliseconds> limit_cap;

bool is_cancellation(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The server of the address didn't answer: no connection, no name, a connection that broke, no
// network at all. Not a cancelled load (another load took its place, or the user stopped it), a
// refusal of the navigation arrangement or of a response policy, a download, a certificate that
// isn't trusted (the engine's own page says more about that than "can't reach"), nor a failure
// of an address without a server (the built-in pages, file:).
bool server_unreachable(const gchar* failing_uri, const GError* error) {
    if (!failing_uri || !is_web_address(failing_uri) || !error) return false;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        return error->code == WEBKIT_NETWORK_ERROR_FAILED || error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
    }
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    return error->domain == G_RESOLVER_ERROR;
}

// The hook runs from the main loop, outside the web view's own handling of the load.
void report_failure(GtkBackend& backend, std::string label, std::string uri) {
    (void)detail::Lifeline(backend).post([label = std::move(label), uri = std::move(uri)](GtkBackend& backend) {
        WebWindow* window = backend.find_window(label);
        if (!window || !window->config().on_load_failed) return;
        auto target = url::Url::parse(uri);
        if (!target) return;
        auto hook = window->config().on_load_failed;
        hook(*target);
    });
}

WebWindow& window_of(gpointer data) { return *static_cast<WebWindow*>(data); }

}  // namespace

gboolean WebWindow::handover_load_failed(const gchar* failing_uri, const GError* error) {
    if (handover_ && handover_->replaced && is_cancellation(error)) return FALSE;
    const bool unreachable = server_unreachable(failing_uri, error);
    if (handover_) {
        if (unreachable) {
            end_handover(false);
            return config_.on_load_failed ? TRUE : FALSE;
        }
        // A cancel or a refusal leaves nothing to show: the load's end says so. Any other failure
        // (an untrusted certificate) shows the engine's own page about it, which is the window's
        // page now.
        if (!is_cancellation(error) && error && error->domain != WEBKIT_POLICY_ERROR) end_handover(true);
        return FALSE;
    }
    if (!config_.on_load_failed || !unreachable) return FALSE;
    report_failure(backend_, label(), failing_uri);
    return TRUE;
}

void WebWindow::handover_load_changed(WebKitLoadEvent event) {
    if (!handover_) return;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // The load that took the place of the one cut short.
            handover_->replaced = false;
            return;
        case WEBKIT_LOAD_COMMITTED:
            // A page of the address has begun to arrive: the window is its now.
            end_handover(true);
            return;
        case WEBKIT_LOAD_FINISHED:
            // The end of a load that another one of the shell's cut short is no failure.
            if (!handover_->replaced) end_handover(false);
            return;
        case WEBKIT_LOAD_REDIRECTED:
            return;
    }
}

gboolean WebWindow::handover_response(WebKitPolicyDecision* decision) {
    if (!handover_) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || !is_download(response)) return FALSE;
    // Nothing is saved that nobody asked for; the load ends without a page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebWindow::handover_question(WebKitAuthenticationRequest*) {
    // The question shows in the web view: a view still under the one it takes over from comes up
    // now, so that the user sees it. The limit waits while it is open, as for any question of the
    // window's (question_opened).
    views_.uncover();
}

void WebWindow::connect_load_failure() {
    GObject* view = G_OBJECT(web_view());
    connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                                 gpointer data) -> gboolean {
                return window_of(data).handover_load_failed(failing_uri, error);
            }));
    // Before the swap of web views (ViewSwap::watch_shown_view), which looks at what the hand-over made of the load.
    connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                window_of(data).handover_load_changed(event);
            }));
    // After the navigation arrangement, which answers the responses that the hook refuses.
    connect(view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                   WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                return window_of(data).handover_response(decision);
            }));
    // The engine asks the question itself, in the web view.
    connect(view, "authenticate", G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request,
                                                  gpointer data) -> gboolean {
                window_of(data).handover_question(request);
                return FALSE;
            }));
}

void WebWindow::limit_first_response(const url::Url& target, std::chrono::milliseconds limit) {
    // Its page began to arrive ahead of the hand-over: the window is its already.
    if (arrived_ahead_ == target.href()) {
        arrived_ahead_.reset();
        return;
    }
    if (limit_cap) limit = std::min(limit, *limit_cap);
    handover_ = HandOver{.id = ++handovers_, .uri = target.href(), .limit = limit};
    arm_handover_limit();
}

void WebWindow::carry_handover_to(const url::Url& target) {
    if (!handover_) return;
    if (!is_web_address(target.href())) {
        // The window goes to a page of its own instead.
        handover_.reset();
        handover_timeout_.reset();
        return;
    }
    handover_->uri = target.href();
    handover_->replaced = true;
    arm_handover_limit();
}

void WebWindow::arm_handover_limit() {
    // While the user is asked something the limit waits; the last answer arms it again.
    if (!handover_ || *open_questions_ > 0) return;
    const auto milliseconds =
        static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(handover_->limit.count(), 0, G_MAXUINT));
    handover_timeout_.reset(g_timeout_add(milliseconds, [](gpointer data) -> gboolean {
        WebWindow& window = window_of(data);
        window.handover_timeout_.release();  // this source ends here
        // Stopped, so that a response that comes late doesn't show the page after all; the stop
        // itself is no failure of its own.
        const bool loading = webkit_web_view_is_loading(window.web_view());
        window.end_handover(!loading);
        if (loading) webkit_web_view_stop_loading(window.web_view());
        return G_SOURCE_REMOVE;
    }, this));
}

void WebWindow::end_handover(bool with_page) {
    if (!handover_) return;
    const std::string uri = std::move(handover_->uri);
    handover_.reset();
    handover_timeout_.reset();
    if (!with_page && config_.on_load_failed) report_failure(backend_, label(), uri);
}

void cap_response_limits(std::optional<std::chrono::milliseconds> cap) { limit_cap = cap; }

// A response the web view would not show but save: a type it can't show, or an attachment.
bool is_download(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (!headers) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    const bool attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

}  // namespace shell::gtk
