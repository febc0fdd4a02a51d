// The HTTP probes of one application, for a backend without a main loop of its own to run them
// on (the Windows backend, the recording backend of the tests): single GET exchanges that run
// side by side on one worker thread of the backend's, each answering its response's status
// code. Toolkit-free; such a backend keeps one and ends it when the application ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <shell/app.h>
#include <shell/url.h>

namespace shell::detail {

class HttpProbes {
public:
    // Hands a finished probe's callback to the thread the backend wants it on. Called on the
    // worker thread, never after end() has returned.
    using Deliver = std::function<void(std::function<void()> callback)>;

    explicit HttpProbes(Deliver deliver);
    ~HttpProbes();  // ends, as end()
    HttpProbes(const HttpProbes&) = delete;
    HttpProbes& operator=(const HttpProbes&) = delete;

    // Sends GET to the address, with no headers of the caller's own and without following a
    // redirect, and answers the status code of the final response head once it has arrived; the
    // body is never read. The whole exchange (connection, request, response head) is limited to
    // `limit`; a time-out, a connection or TLS failure answer a description instead. `done` is
    // handed to the deliverer with the answer, unless the probes have ended first. The worker
    // runs while there are exchanges and ends when the last one is done.
    void start(const url::Url& address, std::chrono::milliseconds limit, std::function<void(Result<int>)> done);

    // Cancels every exchange without waiting for its server and joins the worker; no callback is
    // delivered afterwards and later starts are dropped. May be called again, and from within a
    // delivered callback.
    void end();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace shell::detail
