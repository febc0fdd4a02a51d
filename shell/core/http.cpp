// One GET for probes, through libcurl. The exchange is cut as soon as the final response head has
// arrived, so the body is never read.
#include <shell/http.h>

#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace shell {

namespace {

struct Exchange {
    CURL* curl = nullptr;
    long status = 0;     // of the final response head, once it is complete
    bool head_done = false;
};

// Called once per header line; the empty line ends a response head. An interim (1xx) head is
// followed by another one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
        exchange->status = status;
        exchange->head_done = true;
        return 0;  // ends the transfer: the body is not wanted
    }
    return size * count;
}

std::size_t on_body(char*, std::size_t, std::size_t, void*) { return 0; }

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

std::expected<int, std::string> http_get_status(const url::Url& address, std::chrono::milliseconds limit) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected("the HTTP client could not be started");

    Exchange exchange{.curl = curl.get()};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.href().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);

    CURLcode result = curl_easy_perform(curl.get());
    if (exchange.head_done) return static_cast<int>(exchange.status);
    if (result == CURLE_OK) {
        // A response without a head of its own (HTTP/0.9) never reaches the header callback.
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status > 0) return static_cast<int>(status);
        return std::unexpected("no HTTP response");
    }
    return std::unexpected(std::string(*error ? error : curl_easy_strerror(result)));
}

}  // namespace shell
