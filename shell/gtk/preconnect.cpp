// Readying the way to a server before a window's page asks for it.
//
// The engine opens a connection ahead (the name looked up, TCP, TLS) when the program asks a web
// view for a load: in the network process, at once, while the web process that will ask for the
// page may still be starting. That is what speeds up a window's own first load of a server, and
// there is no call for the connection alone. So the backend asks a web view of its own for a
// load of the server's origin and refuses that load as soon as the engine asks whether to go on:
// the server hears nothing but the connection, which the start screen's check and the web app's
// page then take. The view never shows, shares the web process of a window (a related view, so
// that no process starts for it), and goes once its load has been refused.
//
// A page's own Link header would open the connection only once the page's response is in its
// web process, and then beside this one instead of sharing it.
#include "gtk_backend.h"

namespace shell::gtk {

namespace {

gboolean refuse_load(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType, gpointer data) {
    webkit_policy_decision_ignore(decision);
    // Let go of the view once the engine is done with this signal, unless a later address has
    // taken its place meanwhile.
    (void)detail::Lifeline(*static_cast<GtkBackend*>(data)).post([view](GtkBackend& self) { self.connected_ahead(view); });
    return TRUE;
}

}  // namespace

void GtkBackend::preconnect_now(const url::Url& address) {
    auto origin = url::Url::parse(address.origin() + "/");
    if (!origin) return;
    preconnect_address_ = std::move(*origin);
    connect_ahead();
}

void GtkBackend::connect_ahead() {
    // Before the first window there is no web process to share: its creation asks again.
    if (!preconnect_address_ || windows_.empty()) return;
    WebWindow& window = *windows_.begin()->second;
    auto view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", window.web_view(), nullptr)));
    g_signal_connect(view.get(), "decide-policy", G_CALLBACK(refuse_load), this);
    webkit_web_view_load_uri(view.get(), preconnect_address_->href().c_str());
    preconnect_address_.reset();
    preconnect_view_ = std::move(view);  // an earlier one, if any, goes
}

void GtkBackend::connected_ahead(WebKitWebView* view) {
    if (preconnect_view_.get() == view) preconnect_view_.reset();
}

}  // namespace shell::gtk
