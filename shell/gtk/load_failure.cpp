// Top-level loads whose server can't be reached, and the limit on how long a load of
// navigate_within may wait for its first response: both go to the window's on_load_failed hook,
// and the web view shows no error page of its own for them.
//
// The navigation arrangement (navigation.cpp) handles a failed load first: a load it puts to the
// navigation hook at that moment and the hook refuses is finished there (its handler answers the
// signal, so this one isn't called). What reaches this file is a load the window was allowed to
// make.
#include <algorithm>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

constexpr char limit_key[] = "shell-first-response-limit";

// The pending limit of a web view's latest navigate_within.
struct ResponseLimit {
    GtkBackend* backend = nullptr;
    std::string label;
    std::string uri;
    SourceId source;
};

// Set by the tests to wait less than the program asks for.
std::optional<std::chrono::milliseconds> limit_cap;

void clear_limit(WebKitWebView* web_view) { g_object_set_data(G_OBJECT(web_view), limit_key, nullptr); }

// The server of the address didn't answer: no connection, no name, a connection that broke, no
// network at all. Not a cancelled load (another load took its place, or the user stopped it), a
// refusal of the navigation arrangement or of a response policy, a download, a certificate that
// isn't trusted (the engine's own page says more about that than "can't reach"), nor a failure
// of an address without a server (the built-in pages, file:).
bool server_unreachable(const gchar* failing_uri, const GError* error) {
    auto failing = url::Url::parse(failing_uri ? failing_uri : "");
    if (!failing || (failing->scheme() != "http" && failing->scheme() != "https")) return false;
    if (!error) return false;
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

gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    clear_limit(web_view);
    if (!window.config().on_load_failed || !server_unreachable(failing_uri, error)) return FALSE;
    report_failure(window.backend(), window.label(), failing_uri);
    return TRUE;
}

// A page that has begun to arrive, or a load that ended, needs no limit any more.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) clear_limit(web_view);
}

gboolean on_limit_reached(gpointer data) {
    auto* limit = static_cast<ResponseLimit*>(data);
    limit->source.release();  // this source ends here
    GtkBackend& backend = *limit->backend;
    const std::string label = limit->label;
    const std::string uri = limit->uri;
    WebWindow* window = backend.find_window(label);
    if (!window) return G_SOURCE_REMOVE;
    WebKitWebView* web_view = window->web_view();
    clear_limit(web_view);  // frees `limit`
    if (!webkit_web_view_is_loading(web_view)) return G_SOURCE_REMOVE;
    // Stopped, so that a response that comes late doesn't show the page after all.
    webkit_web_view_stop_loading(web_view);
    if (window->config().on_load_failed) report_failure(backend, label, uri);
    return G_SOURCE_REMOVE;
}

}  // namespace

void WebWindow::connect_load_failure() {
    GObject* view = G_OBJECT(web_view());
    connect(view, "load-failed", G_CALLBACK(on_load_failed));
    connect(view, "load-changed", G_CALLBACK(on_load_changed));
}

void WebWindow::limit_first_response(const url::Url& target, std::chrono::milliseconds limit) {
    if (limit_cap) limit = std::min(limit, *limit_cap);
    auto* pending = new ResponseLimit{.backend = &backend_, .label = label(), .uri = target.href(), .source = {}};
    const auto milliseconds = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, G_MAXUINT));
    pending->source.reset(g_timeout_add(milliseconds, on_limit_reached, pending));
    g_object_set_data_full(G_OBJECT(web_view()), limit_key, pending,
                           [](gpointer data) { delete static_cast<ResponseLimit*>(data); });
}

void cap_response_limits(std::optional<std::chrono::milliseconds> cap) { limit_cap = cap; }

}  // namespace shell::gtk
