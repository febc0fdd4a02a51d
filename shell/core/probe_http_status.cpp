// The application's HTTP probe, on whichever HTTP probes its backend keeps (shell/os/http_probes.h).
#include <shell/app.h>
#include <shell/detail/backend.h>

#include <memory>

namespace shell {

void AppHandle::probe_http_status(const url::Url& address, std::chrono::milliseconds limit,
                                  std::function<void(AppHandle& app, Result<int> status)> done) const {
    std::weak_ptr<detail::Backend> weak = backend_;
    backend_->probe_http_status(address, limit, [weak, done = std::move(done)](Result<int> status) {
        auto backend = weak.lock();
        if (!backend) return;
        AppHandle app(std::move(backend));
        done(app, std::move(status));
    });
}

}  // namespace shell
