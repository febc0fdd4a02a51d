// The application's HTTP probes: shell/core's client on a worker of the backend's, whose answers
// reach the program on the main thread. Its end (teardown) cancels the probes still out.
#include "gtk_backend.h"

namespace shell::gtk {

void GtkBackend::probe_http_status(const url::Url& address, std::chrono::milliseconds limit,
                                   std::function<void(Result<int>)> done) {
    probes_.start(address, limit, std::move(done));
}

}  // namespace shell::gtk
