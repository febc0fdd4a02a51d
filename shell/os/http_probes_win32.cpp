// HTTP probes on Windows through WinHTTP in its asynchronous mode: the system's HTTP stack carries
// every exchange side by side, with the proxy the system is configured with and the system's
// certificate checks, and calls back on threads of its own. One worker thread of the probes'
// takes the answers from those callbacks, cuts an exchange whose limit has passed, and hands the
// answers to the deliverer; it runs while there are exchanges. Ending closes every handle at
// once: WinHTTP cancels what is pending without waiting for a server, and its last word on a
// request (the handle closing) only frees the exchange's record.
//
// An exchange is done as soon as the response head has arrived: its body is never read.
#include <shell/os/http_probes.h>
#include <shell/os/wide_text.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <shell/os/error_text.h>

namespace shell::detail {

namespace {

using Done = std::function<void(Result<int>)>;
using Clock = std::chrono::steady_clock;

// WinHTTP's own texts (its error codes, 12001 and up, are not the system's).
std::string winhttp_error_text(DWORD error) {
    if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll")) {
        wchar_t* text = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           winhttp, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::string out = length > 0 ? from_wide(std::wstring_view(text, length)) : std::string();
        LocalFree(text);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
        if (!out.empty()) return out;
    }
    return windows_error_text(error);
}

}  // namespace

// One exchange, from its request handle's opening until WinHTTP says the handle is closing (after
// which no callback of it comes): WinHTTP's callbacks find it through the handle's context value.
struct Exchange {
    std::shared_ptr<HttpProbes::Shared> shared;  // kept for the callbacks, which may outlive the probes
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    Done done;
    Clock::time_point deadline;
    std::chrono::milliseconds limit{};
    bool finished = false;  // an answer is taken (under the shared lock)
};

struct Answer {
    Exchange* exchange;
    Result<int> result;
};

// What the probes, their worker and WinHTTP's callbacks share.
struct HttpProbes::Shared : std::enable_shared_from_this<HttpProbes::Shared> {
    Deliver deliver;

    // Recursive: WinHTTP may call back on the thread that sends a request or closes a handle,
    // and the sending happens under the lock.
    std::recursive_mutex lock;
    std::condition_variable_any wake;  // an answer came, an exchange was added, or the probes ended
    HINTERNET session = nullptr;   // opened on the first start, closed at the end
    std::set<Exchange*> running;   // sent, no answer taken yet
    std::deque<Answer> answers;    // taken, not yet handed over by the worker
    std::thread worker;
    bool working = false;  // the worker runs and will take new answers
    bool ended = false;

    // From WinHTTP's callbacks and the worker: the exchange's answer, unless it has one already.
    void finish(Exchange* exchange, Result<int> result) {
        std::lock_guard guard(lock);
        if (exchange->finished || ended) return;
        exchange->finished = true;
        running.erase(exchange);
        answers.push_back(Answer{exchange, std::move(result)});
        wake.notify_all();
    }

    // Closes the exchange's handles; the request's closing, its last callback, frees it.
    static void close(Exchange* exchange) {
        if (exchange->connection) WinHttpCloseHandle(exchange->connection);
        if (exchange->request) {
            WinHttpCloseHandle(exchange->request);
        } else {
            delete exchange;
        }
    }

    bool has_ended() {
        std::lock_guard guard(lock);
        return ended;
    }

    static void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD) {
        auto* exchange = reinterpret_cast<Exchange*>(context);
        if (!exchange) return;  // the session's and the connections' own notes
        Shared& self = *exchange->shared;
        switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (!WinHttpReceiveResponse(handle, nullptr)) self.finish(exchange, std::unexpected(winhttp_error_text(GetLastError())));
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
            // WinHTTP passes interim (1xx) heads over; this is the final one.
            DWORD code = 0;
            DWORD size = sizeof(code);
            if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
                self.finish(exchange, static_cast<int>(code));
            } else {
                self.finish(exchange, std::unexpected(winhttp_error_text(GetLastError())));
            }
            break;
        }
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            const DWORD error = result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            if (error == ERROR_WINHTTP_TIMEOUT) {
                self.finish(exchange, std::unexpected("no answer within " + std::to_string(exchange->limit.count()) + " ms"));
            } else {
                self.finish(exchange, std::unexpected(winhttp_error_text(error)));
            }
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            if (handle == exchange->request) delete exchange;
            break;
        default:
            break;
        }
    }

    // Under the lock: opens the exchange's handles, counts it as running and sends its request;
    // answers why not when that fails at once, and then `done` is still the caller's.
    Result<Exchange*> open(const url::Url& address, std::chrono::milliseconds limit, Done& done) {
        std::wstring href = to_wide(address.href());
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(href.c_str(), static_cast<DWORD>(href.size()), 0, &parts)) {
            return std::unexpected("not an address the HTTP client takes: " + address.href());
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return std::unexpected("only http and https addresses can be probed: " + address.href());
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        // The path with its query; a fragment is never sent.
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.erase(hash);
        target += extra;
        if (target.empty()) target = L"/";

        auto* raw = new Exchange();
        raw->shared = shared_from_this();
        raw->limit = limit;
        raw->deadline = Clock::now() + limit;
        auto fail = [&](DWORD error) -> Result<Exchange*> {
            close(raw);
            return std::unexpected(winhttp_error_text(error));
        };
        raw->connection = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
        if (!raw->connection) return fail(GetLastError());
        raw->request = WinHttpOpenRequest(raw->connection, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
        if (!raw->request) return fail(GetLastError());
        // From here on the request's closing frees the exchange.
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(raw);
        if (!WinHttpSetOption(raw->request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) return fail(GetLastError());
        // A redirect's status is the answer; no cookie of an earlier probe goes along, and no
        // credentials of the user's are offered to whatever server asks.
        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
        if (!WinHttpSetOption(raw->request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features))) return fail(GetLastError());
        DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
        WinHttpSetOption(raw->request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));
        // Each step within the limit too, so that a stack that ignores a closed handle still
        // lets go; the worker cuts the whole exchange at its deadline.
        const int step = static_cast<int>(std::clamp<long long>(limit.count(), 1, 0x7fffffff));
        if (!WinHttpSetTimeouts(raw->request, step, step, step, step)) return fail(GetLastError());
        // Running before it is sent: WinHTTP may answer before the sending returns.
        raw->done = std::move(done);
        running.insert(raw);
        if (!WinHttpSendRequest(raw->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
            const DWORD error = GetLastError();
            if (raw->finished) return raw;  // a callback on this thread has taken the answer already
            running.erase(raw);
            done = std::move(raw->done);
            return fail(error);
        }
        return raw;
    }

    // The worker's loop: it cuts the exchanges whose limit has passed, closes the finished ones'
    // handles, hands their answers to the deliverer, and ends once nothing is left or the probes
    // have ended.
    static void work(const std::shared_ptr<Shared>& self) {
        for (;;) {
            std::deque<Answer> taken;
            {
                std::unique_lock guard(self->lock);
                for (;;) {
                    if (self->ended) return;
                    const auto now = Clock::now();
                    auto earliest = Clock::time_point::max();
                    for (auto it = self->running.begin(); it != self->running.end();) {
                        Exchange* exchange = *it;
                        if (exchange->deadline <= now) {
                            exchange->finished = true;
                            it = self->running.erase(it);
                            self->answers.push_back(Answer{exchange, std::unexpected("no answer within " +
                                                                                     std::to_string(exchange->limit.count()) + " ms")});
                        } else {
                            earliest = std::min(earliest, exchange->deadline);
                            ++it;
                        }
                    }
                    if (!self->answers.empty()) break;
                    if (self->running.empty()) {
                        self->working = false;
                        return;
                    }
                    self->wake.wait_until(guard, earliest);
                }
                taken.swap(self->answers);
            }
            std::vector<std::pair<Done, Result<int>>> ready;
            for (Answer& answer : taken) {
                ready.emplace_back(std::move(answer.exchange->done), std::move(answer.result));
                close(answer.exchange);  // may free it
            }
            for (auto& [done, result] : ready) {
                if (self->has_ended()) break;
                self->deliver([done = std::move(done), result = std::move(result)] { done(result); });
            }
        }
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
    auto fail_now = [&](std::string why) {
        guard.unlock();
        shared.deliver([done = std::move(done), why = std::move(why)] { done(std::unexpected(why)); });
    };
    if (!shared.session) {
        // The system's proxy settings, automatic ones included where the system has them (Windows
        // 8.1 and later); older systems take the configured proxy only.
        HINTERNET session = WinHttpOpen(L"Tovenmark-Desktop", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (!session) {
            session = WinHttpOpen(L"Tovenmark-Desktop", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        }
        if (!session) return fail_now("the HTTP client could not be started: " + winhttp_error_text(GetLastError()));
        if (WinHttpSetStatusCallback(session, &Shared::on_status, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
            const DWORD error = GetLastError();
            WinHttpCloseHandle(session);
            return fail_now("the HTTP client could not be started: " + winhttp_error_text(error));
        }
        shared.session = session;
    }
    // The worker first: without one, an answer could not be handed over.
    if (!shared.working) {
        // A worker that found nothing left has returned, or is about to: it takes the lock no more.
        if (shared.worker.joinable()) shared.worker.join();
        try {
            shared.worker = std::thread([self = shared_] { Shared::work(self); });
            shared.working = true;
        } catch (const std::system_error&) {
            return fail_now("no thread for the HTTP client");
        }
    }
    Result<Exchange*> opened = shared.open(address, limit, done);
    if (!opened) return fail_now(opened.error());
    shared.wake.notify_all();
}

void HttpProbes::end() {
    std::thread worker;
    std::vector<Exchange*> closing;
    HINTERNET session = nullptr;
    {
        std::lock_guard guard(shared_->lock);
        shared_->ended = true;
        for (Exchange* exchange : shared_->running) closing.push_back(exchange);
        for (Answer& answer : shared_->answers) closing.push_back(answer.exchange);
        shared_->running.clear();
        shared_->answers.clear();
        session = std::exchange(shared_->session, nullptr);
        worker = std::move(shared_->worker);
        shared_->wake.notify_all();
    }
    for (Exchange* exchange : closing) {
        exchange->done = nullptr;
        Shared::close(exchange);
    }
    if (session) WinHttpCloseHandle(session);
    if (!worker.joinable()) return;
    // From a callback on the worker itself: it stops once the callback has returned.
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
    } else {
        worker.join();
    }
}

}  // namespace shell::detail
