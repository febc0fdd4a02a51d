// One GET for probes, through libcurl. The exchange is cut as soon as the final response head has
// arrived, so the body is never read.
//
// libcurl is loaded on the first probe, not at start: it brings its TLS, LDAP and crypto
// libraries with it, a few MiB of relocated pages in every running program that most sessions
// never probe with.
#include <shell/http.h>

#include <dlfcn.h>

#include <memory>
#include <string_view>
#include <type_traits>

#include <curl/curl.h>

namespace shell {

namespace {

// The library's entry points that the probe uses; the soname is the one of the ABI the headers
// describe.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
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
        bind(curl.easy_perform, "curl_easy_perform");
        bind(curl.easy_getinfo, "curl_easy_getinfo");
        bind(curl.easy_strerror, "curl_easy_strerror");
        bind(curl.easy_cleanup, "curl_easy_cleanup");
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

struct Exchange {
    const Curl* lib = nullptr;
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
    exchange->lib->easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
        exchange->status = status;
        exchange->head_done = true;
        return 0;  // ends the transfer: the body is not wanted
    }
    return size * count;
}

std::size_t on_body(char*, std::size_t, std::size_t, void*) { return 0; }

struct EasyDeleter {
    const Curl* lib = nullptr;
    void operator()(CURL* curl) const { lib->easy_cleanup(curl); }
};

}  // namespace

Result<int> http_get_status(const url::Url& address, std::chrono::milliseconds limit) {
    auto library = curl_library();
    if (!library) return std::unexpected(library.error());
    const Curl& lib = **library;

    std::unique_ptr<CURL, EasyDeleter> curl(lib.easy_init(), EasyDeleter{&lib});
    if (!curl) return std::unexpected("the HTTP client could not be started");

    Exchange exchange{.lib = &lib, .curl = curl.get()};
    char error[CURL_ERROR_SIZE] = {};
    lib.easy_setopt(curl.get(), CURLOPT_URL, address.href().c_str());
    lib.easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    lib.easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    lib.easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    lib.easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(curl.get(), CURLOPT_HEADERDATA, &exchange);
    lib.easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);

    CURLcode result = lib.easy_perform(curl.get());
    if (exchange.head_done) return static_cast<int>(exchange.status);
    if (result == CURLE_OK) {
        // A response without a head of its own (HTTP/0.9) never reaches the header callback.
        long status = 0;
        lib.easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status > 0) return static_cast<int>(status);
        return std::unexpected("no HTTP response");
    }
    return std::unexpected(std::string(*error ? error : lib.easy_strerror(result)));
}

}  // namespace shell
