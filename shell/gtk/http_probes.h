// The HTTP probes of the Linux backend: single GET exchanges through the web engine's own HTTP
// library, asynchronously on the main loop. Internal to shell/gtk.
#pragma once

#include <chrono>
#include <functional>
#include <set>

#include <libsoup/soup.h>

#include <shell/app.h>
#include <shell/url.h>

#include "gobject.h"

namespace shell::gtk {

// A probe takes the way that the web view's own loads take: the session uses the desktop's
// proxy resolver (its proxy settings, a PAC file included, or the proxy variables where the
// desktop has none) and the system's trusted certificates, as the engine's network session
// does, so that a probe never goes straight to a server that the page reaches through a proxy.
class HttpProbes {
public:
    HttpProbes() = default;
    ~HttpProbes();  // ends, as end()
    HttpProbes(const HttpProbes&) = delete;
    HttpProbes& operator=(const HttpProbes&) = delete;

    // Main thread only. Sends GET to the address, with no headers of the caller's own and
    // without following a redirect, and answers the status code of the final response head once
    // it has arrived; the body is never read. The whole exchange (connection, request, response
    // head) is limited to `limit`; a time-out, a connection or TLS failure answer a description
    // instead. `done` is called on the main loop, never from within start(), unless the probes
    // have ended first.
    void start(const url::Url& address, std::chrono::milliseconds limit, std::function<void(Result<int>)> done);

    // Cancels every exchange without waiting for its server: no callback is called afterwards
    // and later starts are dropped. May be called again, and from within a callback.
    void end();

    struct Exchange;

private:
    static void on_sent(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean on_limit(gpointer data);
    void finish(Exchange* exchange, Result<int> answer);

    GObjectPtr<SoupSession> session_;  // made on the first probe
    std::set<Exchange*> running_;
    bool ended_ = false;
};

}  // namespace shell::gtk
