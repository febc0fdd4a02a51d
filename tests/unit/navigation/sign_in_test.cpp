// The desktop sign-in against a small HTTP server on the loopback interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/navigation.h"

namespace tovenmark::test {
namespace {

using test::PrintTo;

// Answers every request with one status (and a Location header), or, with status 0, never
// answers at all. Records each request's first line.
class ProbeServer {
public:
    explicit ProbeServer(int status) : status_(status) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("the probe server could not listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ProbeServer() {
        stop_ = true;
        thread_.join();
        for (int connection : held_) ::close(connection);
        ::close(listener_);
    }
    ProbeServer(const ProbeServer&) = delete;
    ProbeServer& operator=(const ProbeServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> request_lines() const {
        std::lock_guard lock(mutex_);
        return request_lines_;
    }

private:
    bool readable(int fd) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        return ::poll(&entry, 1, 50) > 0;
    }

    void serve() {
        while (!stop_) {
            if (!readable(listener_)) continue;
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            std::string head;
            char buffer[1024];
            while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
                if (!readable(connection)) continue;
                ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            {
                std::lock_guard lock(mutex_);
                request_lines_.push_back(head.substr(0, head.find("\r\n")));
            }
            if (status_ == 0) {
                held_.push_back(connection);  // silence until the test ends
                continue;
            }
            std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                 " Answer\r\nLocation: /elsewhere\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::write(connection, answer.data(), answer.size());
            ::close(connection);
        }
    }

    int status_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    std::vector<int> held_;
    mutable std::mutex mutex_;
    std::vector<std::string> request_lines_;
};

constexpr std::string_view sign_in_address = "http://localhost:8000/accounts/google/login/?process=login";
constexpr std::string_view encoded_sign_in_address =
    "http%3A%2F%2Flocalhost%3A8000%2Faccounts%2Fgoogle%2Flogin%2F%3Fprocess%3Dlogin";

struct ProbeCase {
    std::string name;
    int status;  // 0: no answer
    bool to_browser;
};

class DesktopSignInTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DesktopSignInTest, ProbesWithOneGetAndHandsOverOrFallsBack) {
    ProbeServer server(GetParam().status);
    TestApp app(custom_server(server.origin()));
    // Only the request is recorded, so the fallback's pending address can be seen.
    app.backend->set_navigation_hooks(false);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(app.backend->load("main", url(sign_in_address)));

    if (GetParam().to_browser) {
        ASSERT_TRUE(app.backend->wait_for_request("open_url"));
        EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"open_url " + server.origin() +
                                                                    "/auth/desktop?to=" +
                                                                    std::string(encoded_sign_in_address)});
        EXPECT_EQ(pending_expected_navigation(app.state), std::nullopt);
    } else {
        ASSERT_TRUE(app.backend->wait_for_request("navigate"));
        EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"navigate main " + std::string(sign_in_address)});
        EXPECT_EQ(pending_expected_navigation(app.state), url(sign_in_address));
        // The window's next load of exactly that address passes once.
        EXPECT_TRUE(app.backend->load("main", url(sign_in_address)));
        EXPECT_EQ(pending_expected_navigation(app.state), std::nullopt);
    }
    // A GET, and the redirect was not followed.
    EXPECT_EQ(server.request_lines(), std::vector<std::string>{"GET /auth/desktop HTTP/1.1"});
    // The server has five seconds to answer: a slower answer is none, and a server that says
    // nothing keeps the user waiting no longer. Bounded from both sides by the limit the probe is
    // given, and from below by the time the fallback took.
    EXPECT_EQ(app.backend->probe_limit_of(server.origin() + "/auth/desktop"), std::chrono::seconds(5));
    if (GetParam().status == 0) {
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "the silence was given up early";
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, DesktopSignInTest,
                         ::testing::Values(ProbeCase{"Redirect302", 302, true}, ProbeCase{"Redirect399", 399, true},
                                           ProbeCase{"Ok200", 200, false}, ProbeCase{"NotFound404", 404, false},
                                           ProbeCase{"Silence", 0, false}),
                         [](const auto& info) { return info.param.name; });

TEST(DesktopSignInFallbackTest, NoServerListeningFallsBack) {
    std::string origin;
    {
        ProbeServer closed(404);
        origin = closed.origin();
    }
    TestApp app(custom_server(origin));
    app.backend->set_navigation_hooks(false);
    start_desktop_sign_in(app.app, url(origin + "/"), url(sign_in_address));
    ASSERT_TRUE(app.backend->wait_for_request("navigate"));
    EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"navigate main " + std::string(sign_in_address)});
}

TEST(DesktopSignInFallbackTest, WithoutAMainWindowOnlyExpectsTheAddress) {
    TestApp app(Settings{}, /*with_main_window=*/false);
    start_desktop_sign_in(app.app, url("http://127.0.0.1:1/"), url(sign_in_address));
    for (int i = 0; i < 600 && !pending_expected_navigation(app.state); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pending_expected_navigation(app.state), url(sign_in_address));
    EXPECT_TRUE(app.backend->requests().empty());
}

// The application ends while its probes wait for a server that never answers: its end waits
// for none of them, and neither they nor the attempts that waited for them go on afterwards.
TEST(DesktopSignInEndTest, TheApplicationEndsWithoutWaitingForItsProbes) {
    ProbeServer server(0);
    std::optional<TestApp> app(std::in_place, custom_server(server.origin()));
    for (std::size_t i = 0; i < max_running_sign_in_probes + max_waiting_sign_in_probes; ++i) {
        app->backend->request_new_window("main", url(sign_in_address));
    }
    for (int i = 0; i < 600 && server.request_lines().size() < max_running_sign_in_probes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server.request_lines().size(), max_running_sign_in_probes);

    std::weak_ptr<shell::testing::RecordingBackend> ended = app->backend;
    const auto ending = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(1));
    EXPECT_TRUE(ended.expired()) << "a probe holds the application";

    // Past the probes' limit: probes that had lived on would have failed by now, and the
    // attempts that waited would have been probed.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_EQ(server.request_lines().size(), max_running_sign_in_probes);
}

TEST(ExpectedNavigationTest, LetsExactlyOneLoadOfExactlyThatAddressPass) {
    ProbeServer server(302);
    TestApp app(custom_server(server.origin()));
    const auto sign_in = url(sign_in_address);
    set_expected_navigation(app.state, sign_in);

    // Another address goes through the policy and leaves the expected one in place.
    EXPECT_FALSE(app.backend->load("main", url("https://www.example.com/")));
    EXPECT_TRUE(app.backend->load("main", url(server.origin() + "/projects")));
    EXPECT_EQ(pending_expected_navigation(app.state), sign_in);

    // The first load of it passes without any test.
    EXPECT_TRUE(app.backend->load("main", sign_in));
    EXPECT_EQ(pending_expected_navigation(app.state), std::nullopt);
    EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"open_url https://www.example.com/"});

    // A reload goes through the policy again and starts another desktop sign-in.
    EXPECT_FALSE(app.backend->load("main", sign_in));
    ASSERT_TRUE(app.backend->wait_for_request("open_url " + server.origin()));
    EXPECT_EQ(server.request_lines(), std::vector<std::string>{"GET /auth/desktop HTTP/1.1"});
}

// Threads of this process, as the kernel counts them.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(DesktopSignInFloodTest, AFewProbesRunAtOnceAndTheRestWaitOrFallBack) {
    std::optional<ProbeServer> server(std::in_place, 0);  // the server never answers
    const std::string origin = server->origin();
    TestApp app(custom_server(origin));
    app.backend->set_navigation_hooks(false);
    const std::size_t before = thread_count();

    // A page that asks for the sign-in page again and again.
    constexpr std::size_t attempts = 40;
    for (std::size_t i = 0; i < attempts; ++i) app.backend->request_new_window("main", url(sign_in_address));
    EXPECT_LE(thread_count(), before + max_running_sign_in_probes);
    auto fallbacks = [&] {
        auto requests = app.backend->requests();
        return static_cast<std::size_t>(
            std::ranges::count(requests, "navigate main " + std::string(sign_in_address)));
    };
    EXPECT_GE(fallbacks(), attempts - max_running_sign_in_probes - max_waiting_sign_in_probes)
        << "attempts beyond the queue get the sign-in page at once";

    // The server goes away: the probes out fail, those that waited are probed and fail too,
    // each of them falls back, and the threads end.
    server.reset();
    ASSERT_TRUE(app.backend->wait_for_request("navigate"));
    for (int i = 0; i < 600 && fallbacks() < attempts; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fallbacks(), attempts);
    for (int i = 0; i < 600 && thread_count() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(thread_count(), before);
}

}  // namespace
}  // namespace tovenmark::test
