// The HTTP probes on Windows: not there yet. They will go through WinHTTP with the Windows
// backend; until then every probe answers at once that it could not be made, through the
// deliverer as a real answer would come, so that what probes (the desktop sign-in) takes the
// failure path and the program's library links and runs.
#include <shell/detail/http_probes.h>

#include <mutex>
#include <utility>

namespace shell::detail {

struct HttpProbes::Shared {
    Deliver deliver;
    std::mutex lock;
    bool ended = false;
};

HttpProbes::HttpProbes(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

HttpProbes::~HttpProbes() { end(); }

void HttpProbes::start(const url::Url&, std::chrono::milliseconds, std::function<void(Result<int>)> done) {
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->ended) return;
    }
    shared_->deliver([done = std::move(done)] { done(std::unexpected("HTTP probes are not available on Windows yet")); });
}

void HttpProbes::end() {
    std::lock_guard guard(shared_->lock);
    shared_->ended = true;
}

}  // namespace shell::detail
