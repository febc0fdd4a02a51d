// HTTP probes through libcurl's multi interface: every exchange of an application runs on one
// worker thread, which a cancellation wakes at once, so that an application can end while a
// server holds a probe open. An exchange is cut as soon as the final response head has arrived,
// so the body is never read.
//
// libcurl is loaded on the first probe, not at start: it brings its TLS, LDAP and crypto
// libraries with it, a few MiB of relocated pages in every running program that most sessions
// never probe with.
#include <shell/detail/backend.h>
#include <shell/os/http_probes.h>

#include <dlfcn.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include <curl/curl.h>

namespace shell {

namespace {

// The library's entry points that the probes use; the soname is the one of the ABI the headers
// describe.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
};

constexpr const char* curl_soname = "libcurl.so.4";

// Loads and initialises the library once; every later call answers the same outcome. The
// library stays loaded until the process ends.
Result<const Curl*> curl_library() {
    static const Result<Curl> loaded = []() -> Result<Curl> {
        void* library = dlopen(curl_soname, RTLD_LAZY | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            return std::unexpected(std::string("the HTTP client library could not be loaded: ") +
                                   (why ? why : curl_soname));
        }
        Curl curl;
        bool complete = true;
        auto bind = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
            complete = complete && entry != nullptr;
        };
        bind(curl.global_init, "curl_global_init");
        bind(curl.easy_init, "curl_easy_init");
        bind(curl.easy_setopt, "curl_easy_setopt");
        bind(curl.easy_getinfo, "curl_easy_getinfo");
        bind(curl.easy_strerror, "curl_easy_strerror");
        bind(curl.easy_cleanup, "curl_easy_cleanup");
        bind(curl.multi_init, "curl_multi_init");
        bind(curl.multi_add_handle, "curl_multi_add_handle");
        bind(curl.multi_remove_handle, "curl_multi_remove_handle");
        bind(curl.multi_perform, "curl_multi_perform");
        bind(curl.multi_poll, "curl_multi_poll");
        bind(curl.multi_wakeup, "curl_multi_wakeup");
        bind(curl.multi_info_read, "curl_multi_info_read");
        bind(curl.multi_cleanup, "curl_multi_cleanup");
        if (!complete) {
            dlclose(library);
            return std::unexpected(std::string("the HTTP client library ") + curl_soname + " is incomplete");
        }
        if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return std::unexpected("the HTTP client could not be initialised");
        }
        return curl;
    }();
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

using Done = std::function<void(Result<int>)>;

// One exchange on the worker, from the moment it is added to the multi handle.
struct Exchange {
    const Curl* lib = nullptr;
    CURL* curl = nullptr;
    Done done;
    long status = 0;  // of the final response head, once it is complete
    bool head_done = false;
    char error[CURL_ERROR_SIZE] = {};

    ~Exchange() {
        if (curl) lib->easy_cleanup(curl);
    }
};

// Called once per header line; the empty line ends a response head. An interim (1xx) head is
// followed by another one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    exchange->lib->easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
        exchange->status = status;
        exchange->head_done = true;
        return 0;  // ends the transfer: the body is not wanted
    }
    return size * count;
}

std::size_t on_body(char*, std::size_t, std::size_t, void*) { return 0; }

Result<int> outcome(const Exchange& exchange, CURLcode result) {
    if (exchange.head_done) return static_cast<int>(exchange.status);
    if (result == CURLE_OK) {
        // A response without a head of its own (HTTP/0.9) never reaches the header callback.
        long status = 0;
        exchange.lib->easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status > 0) return static_cast<int>(status);
        return std::unexpected("no HTTP response");
    }
    return std::unexpected(std::string(*exchange.error ? exchange.error : exchange.lib->easy_strerror(result)));
}

struct Request {
    std::string address;
    std::chrono::milliseconds limit;
    Done done;
};

}  // namespace

namespace detail {

// What the probes and their worker share: the worker keeps it alive while it runs, so that the
// probes may end (and be destroyed) on the worker thread itself, from a delivered callback.
struct HttpProbes::Shared {
    Deliver deliver;
    const Curl* lib = nullptr;  // set with the multi handle, on the first start

    std::mutex lock;
    CURLM* multi = nullptr;
    std::deque<Request> requests;  // started, not yet taken by the worker
    std::thread worker;
    bool working = false;  // the worker runs and will take new requests
    bool ended = false;

    ~Shared() {
        if (multi) lib->multi_cleanup(multi);
    }

    bool has_ended() {
        std::lock_guard guard(lock);
        return ended;
    }

    // The worker's loop: it takes the new requests, drives every exchange, hands each answer to
    // the deliverer, and ends once nothing is left or the probes have ended.
    static void work(const std::shared_ptr<Shared>& self) {
        const Curl& lib = *self->lib;
        CURLM* multi = self->multi;
        std::map<CURL*, std::unique_ptr<Exchange>> running;
        for (;;) {
            std::deque<Request> fresh;
            {
                std::lock_guard guard(self->lock);
                if (self->ended) break;
                fresh.swap(self->requests);
                if (fresh.empty() && running.empty()) {
                    self->working = false;
                    return;
                }
            }
            for (Request& request : fresh) self->add(running, std::move(request));

            int active = 0;
            lib.multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg* message = lib.multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto found = running.find(message->easy_handle);
                if (found == running.end()) continue;
                std::unique_ptr<Exchange> exchange = std::move(found->second);
                running.erase(found);
                lib.multi_remove_handle(multi, exchange->curl);
                Result<int> answer = outcome(*exchange, message->data.result);
                if (self->has_ended()) break;
                self->deliver([done = std::move(exchange->done), answer = std::move(answer)] { done(answer); });
            }
            if (!running.empty()) lib.multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        for (auto& [curl, exchange] : running) lib.multi_remove_handle(multi, curl);
    }

    void add(std::map<CURL*, std::unique_ptr<Exchange>>& running, Request request) {
        auto exchange = std::make_unique<Exchange>();
        exchange->lib = lib;
        exchange->curl = lib->easy_init();
        exchange->done = std::move(request.done);
        if (!exchange->curl) {
            deliver([done = std::move(exchange->done)] { done(std::unexpected("the HTTP client could not be started")); });
            return;
        }
        CURL* curl = exchange->curl;
        lib->easy_setopt(curl, CURLOPT_URL, request.address.c_str());
        lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        lib->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        lib->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
        lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange->error);
        lib->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        lib->easy_setopt(curl, CURLOPT_HEADERDATA, exchange.get());
        lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        if (lib->multi_add_handle(multi, curl) != CURLM_OK) {
            deliver([done = std::move(exchange->done)] { done(std::unexpected("the HTTP client could not be started")); });
            return;
        }
        running.emplace(curl, std::move(exchange));
    }
};

HttpProbes::HttpProbes(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

HttpProbes::~HttpProbes() { end(); }

void HttpProbes::start(const url::Url& address, std::chrono::milliseconds limit, Done done) {
    Shared& shared = *shared_;
    std::unique_lock guard(shared.lock);
    if (shared.ended) return;
    if (!shared.multi) {
        auto library = curl_library();
        CURLM* multi = library ? (*library)->multi_init() : nullptr;
        if (!multi) {
            guard.unlock();
            std::string why = library ? "the HTTP client could not be started" : library.error();
            shared.deliver([done = std::move(done), why = std::move(why)] { done(std::unexpected(why)); });
            return;
        }
        shared.lib = *library;
        shared.multi = multi;
    }
    shared.requests.push_back(Request{address.href(), limit, std::move(done)});
    if (shared.working) {
        shared.lib->multi_wakeup(shared.multi);
        return;
    }
    // A worker that found nothing left has returned, or is about to: it takes the lock no more.
    if (shared.worker.joinable()) shared.worker.join();
    try {
        shared.worker = std::thread([self = shared_] { Shared::work(self); });
        shared.working = true;
    } catch (const std::system_error&) {
        Request request = std::move(shared.requests.back());
        shared.requests.pop_back();
        guard.unlock();
        shared.deliver([done = std::move(request.done)] { done(std::unexpected("no thread for the HTTP client")); });
    }
}

void HttpProbes::end() {
    std::thread worker;
    std::deque<Request> dropped;  // let go outside the lock
    {
        std::lock_guard guard(shared_->lock);
        shared_->ended = true;
        dropped.swap(shared_->requests);
        if (shared_->multi) shared_->lib->multi_wakeup(shared_->multi);
        worker = std::move(shared_->worker);
    }
    if (!worker.joinable()) return;
    // From a callback on the worker itself: it stops once the callback has returned.
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
    } else {
        worker.join();
    }
}

}  // namespace detail

}  // namespace shell
