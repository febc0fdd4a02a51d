#include "fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <curl/curl.h>

#include "page_script.h"
#include "run.h"

namespace start_screen_test {

namespace {

// How long a wait's single look at the page may take before it looks again, and how often it
// looks.
constexpr auto poll_limit = 2s;
constexpr auto poll_interval = 50ms;

// One GET to a loopback address; the body, or nothing when there was no answer.
std::optional<std::string> http_get(const std::string& address) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return std::nullopt;
    return body;
}

// A socket bound to a free port of 127.0.0.1; its port in `port`.
int bound_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Loads a built-in page in the main window and waits until it has loaded.
bool load_builtin(const AppHandle& app, std::string_view reference) {
    auto target = app.builtin_url(reference);
    auto window = app.get_window("main");
    if (!target || !window) {
        ADD_FAILURE() << "no built-in page " << reference << " or no main window";
        return false;
    }
    const int before = gt::finished_loads(app, "main");
    if (auto navigated = window->navigate(*target); !navigated) {
        ADD_FAILURE() << "the window can't load " << reference << ": " << navigated.error();
        return false;
    }
    if (!gt::wait_for_load(app, "main", before)) {
        ADD_FAILURE() << "the built-in page " << reference << " did not load";
        return false;
    }
    return true;
}

}  // namespace

Json js(const AppHandle& app, std::string_view body, std::chrono::milliseconds limit) {
    return tovenmark::testing::page_answer(app, body, "main", limit);
}

std::string window_address(const AppHandle& app) {
    auto window = app.get_window("main");
    if (!window) return "no main window";
    auto address = window->url();
    return address ? address->href() : address.error();
}

std::optional<std::vector<std::string>> visible_sections(const AppHandle& app) {
    const Json answer = js(app, R"js(
        if (location.protocol !== "app:") return null;
        return ["connecting", "offline", "chooser"].filter((id) => {
            const section = document.getElementById(id);
            return section && !section.hidden;
        });)js", poll_limit);
    if (!answer.is_array()) return std::nullopt;
    return answer.get<std::vector<std::string>>();
}

bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        gt::run_for(poll_interval);
    }
    return true;
}

bool wait_for_section(const AppHandle& app, std::string_view section, std::chrono::milliseconds limit) {
    const std::vector<std::string> expected = {std::string(section)};
    return poll_until([&] { return visible_sections(app) == expected; }, limit);
}

bool wait_for_address(const AppHandle& app, std::string_view address, std::chrono::milliseconds limit) {
    const Json expected = Json::array({address, "complete"});
    return poll_until([&] {
        return window_address(app) == address &&
               js(app, "return [location.href, document.readyState];", poll_limit) == expected;
    }, limit);
}

bool open_chooser(const AppHandle& app, std::string_view reference) {
    if (!load_builtin(app, reference)) return false;
    if (wait_for_section(app, "chooser")) return true;
    ADD_FAILURE() << "the chooser did not open: " << ::testing::PrintToString(visible_sections(app));
    return false;
}

std::vector<std::string> requests_of(const TestServer& server) {
    auto body = http_get(server.url("/requests"));
    if (!body) {
        ADD_FAILURE() << "the stand-in at " << server.origin() << " did not give its request log";
        return {};
    }
    return Json::parse(*body).get<std::vector<std::string>>();
}

std::vector<std::string> sorted_requests_of(const TestServer& server) {
    std::vector<std::string> requests = requests_of(server);
    std::ranges::sort(requests);
    return requests;
}

void forget_requests(const TestServer& server) {
    EXPECT_TRUE(http_get(server.url("/control/reset"))) << "the stand-in at " << server.origin() << " did not reset";
}

int closed_port() {
    int port = 0;
    const int fd = bound_socket(port);
    EXPECT_GE(fd, 0) << "no free port";
    if (fd >= 0) ::close(fd);
    return port;
}

SilentListener::SilentListener() {
    socket_ = bound_socket(port_);
    EXPECT_GE(socket_, 0) << "no free port";
    if (socket_ >= 0) {
        EXPECT_EQ(::listen(socket_, 16), 0);
    }
}

SilentListener::~SilentListener() {
    if (socket_ >= 0) ::close(socket_);
}

void StartScreenTest::SetUp() {
    test_home_.emplace("start-screen-test");
    ASSERT_TRUE(*test_home_);
    home_ = test_home_->path();
}

void StartScreenTest::TearDown() { test_home_.reset(); }

std::filesystem::path StartScreenTest::settings_path() const {
    return home_ / "config" / "io.tovenmark.desktop" / "settings.json";
}

std::string StartScreenTest::settings_text(std::string_view server, std::optional<std::string_view> custom_url) {
    return "{\n  \"server\": " + Json(server).dump() + ",\n  \"customUrl\": " +
           (custom_url ? Json(*custom_url).dump() : "null") + "\n}";
}

void StartScreenTest::write_settings(std::string_view server, std::optional<std::string_view> custom_url) {
    std::filesystem::create_directories(settings_path().parent_path());
    std::ofstream file(settings_path(), std::ios::binary | std::ios::trunc);
    file << settings_text(server, custom_url);
    ASSERT_TRUE(file.good());
}

std::optional<std::string> StartScreenTest::settings_file() const {
    std::ifstream file(settings_path(), std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int StartScreenTest::run_program(const std::function<void(AppHandle&)>& body) {
    return tovenmark::testing::run_program(body);
}

int StartScreenTest::run_program(shell::Context context, const std::function<void(AppHandle&)>& body) {
    tovenmark::testing::ProgramRun run;
    run.context = std::move(context);
    return tovenmark::testing::run_program(body, std::move(run));
}

int StartScreenTest::run_on_server(const TestServer& server, const std::function<void(AppHandle&)>& body) {
    return tovenmark::testing::run_on_server_page(*test_home_, server.origin(), body);
}

int StartScreenTest::run_until_server_comes_up(const std::function<void(AppHandle&, const TestServer&)>& body) {
    const int port = closed_port();
    write_settings("custom", "http://127.0.0.1:" + std::to_string(port));
    return run_program([&](AppHandle& app) {
        ASSERT_TRUE(wait_for_section(app, "offline"));
        TestServer server({"--port", std::to_string(port)});
        ASSERT_TRUE(server.ok()) << server.error();
        body(app, server);
    });
}

}  // namespace start_screen_test
