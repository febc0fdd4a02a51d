// The application's HTTP probes, on the HTTP library that the web engine links (libsoup): one
// session of the backend's, made on the first probe, whose exchanges run on the main loop like
// any other source, so no thread of the program's waits on a server. Its end (teardown)
// cancels the probes still out.
#include "http_probes.h"

#include <memory>
#include <string>
#include <utility>

#include "gtk_backend.h"

namespace shell::gtk {

struct HttpProbes::Exchange {
    HttpProbes* owner = nullptr;  // null once the probes have ended: nothing is delivered
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
    SourceId limit;
    bool out_of_time = false;
    std::function<void(Result<int>)> done;
};

HttpProbes::~HttpProbes() { end(); }

void HttpProbes::start(const url::Url& address, std::chrono::milliseconds limit,
                       std::function<void(Result<int>)> done) {
    if (ended_) return;
    const std::string href = address.href();
    GObjectPtr<SoupMessage> message;
    if (address.scheme() == "http" || address.scheme() == "https") {
        message = adopt(soup_message_new(SOUP_METHOD_GET, href.c_str()));
    }
    if (!message) {
        // Never from within start(): the caller may not expect its callback yet.
        auto* later = new std::function<void()>([done = std::move(done)] { done(std::unexpected("not an HTTP address")); });
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            later, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return;
    }
    if (!session_) {
        // The session's defaults are the engine's: the desktop's proxy resolver and the system's
        // certificate store. It keeps no cookies and sends no agent name, and a probe's answer is
        // never cached.
        session_ = adopt(soup_session_new());
        soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);
    }
    // A redirect is the answer: it is not followed.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);

    auto* exchange = new Exchange();
    exchange->owner = this;
    exchange->message = std::move(message);
    exchange->done = std::move(done);
    exchange->limit.reset(g_timeout_add(static_cast<guint>(limit.count()), &HttpProbes::on_limit, exchange));
    running_.insert(exchange);
    // The exchange is the callback's: it ends there, also after the probes have ended.
    soup_session_send_async(session_.get(), exchange->message.get(), G_PRIORITY_DEFAULT, exchange->cancellable.get(),
                            &HttpProbes::on_sent, exchange);
}

gboolean HttpProbes::on_limit(gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    exchange->limit.release();
    exchange->out_of_time = true;
    g_cancellable_cancel(exchange->cancellable.get());
    return G_SOURCE_REMOVE;
}

void HttpProbes::on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    ErrorSlot error;
    GObjectPtr<GInputStream> body = adopt(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
    if (body) {
        // The head is all a probe wants. Closing the body under a cancelled cancellable cuts the
        // exchange (its connection is not kept) instead of reading the rest of the body first.
        g_cancellable_cancel(exchange->cancellable.get());
        g_input_stream_close(body.get(), exchange->cancellable.get(), nullptr);
    }
    HttpProbes* owner = exchange->owner;
    if (!owner) return;
    if (body) {
        owner->finish(exchange.get(), static_cast<int>(soup_message_get_status(exchange->message.get())));
    } else if (exchange->out_of_time) {
        owner->finish(exchange.get(), std::unexpected("no answer within the time limit"));
    } else {
        owner->finish(exchange.get(), std::unexpected(std::string(error.message())));
    }
}

void HttpProbes::finish(Exchange* exchange, Result<int> answer) {
    running_.erase(exchange);
    exchange->limit.reset();
    auto done = std::move(exchange->done);
    // The callback may end the probes, or the backend with them: nothing of `this` after it.
    done(std::move(answer));
}

void HttpProbes::end() {
    ended_ = true;
    std::set<Exchange*> running = std::exchange(running_, {});
    std::vector<std::function<void(Result<int>)>> dropped;  // let go once the exchanges are cut
    for (Exchange* exchange : running) {
        exchange->owner = nullptr;
        exchange->limit.reset();
        dropped.push_back(std::move(exchange->done));
        g_cancellable_cancel(exchange->cancellable.get());
    }
    if (session_) soup_session_abort(session_.get());
    session_.reset();
}

void GtkBackend::start_probe_now(const url::Url& address, std::chrono::milliseconds limit,
                                 std::function<void(Result<int>)> done) {
    probes_.start(address, limit, std::move(done));
}

}  // namespace shell::gtk
