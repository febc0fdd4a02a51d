// The HTTP probes of a backend: what each exchange answers, and how the worker ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <shell/os/http_probes.h>

#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using shell::Result;
using shell::detail::HttpProbes;
using shell::url::Url;

Url url(const std::string& text) {
    auto parsed = Url::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + text);
    return *parsed;
}

#ifndef _WIN32
// Threads of this process, as the kernel counts them.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}
#endif

// An address on the loopback interface where nothing listens: a port that was free a moment ago.
std::string refused_address() {
#ifdef _WIN32
    // (The Windows tests share one server and cannot start another to stop it.)
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no sockets");
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (socket == INVALID_SOCKET || bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    closesocket(socket);
    WSACleanup();
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/status/200";
#else
    tovenmark::testing::TestServer gone;
    if (!gone.ok()) throw std::runtime_error(gone.error());
    return gone.url("/status/200");
#endif
}

// The answers delivered so far, by the name each probe was started with.
class Answers {
public:
    std::function<void(Result<int>)> for_probe(std::string name) {
        return [this, name](Result<int> answer) {
            std::lock_guard lock(mutex_);
            answers_.emplace(name, std::move(answer));
            arrived_.notify_all();
        };
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
    }
    std::multimap<std::string, Result<int>> all() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::multimap<std::string, Result<int>> answers_;
};

HttpProbes::Deliver at_once() {
    return [](std::function<void()> callback) { callback(); };
}

class HttpProbesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()) << server.error(); }
    tovenmark::testing::TestServer server;
};

TEST_F(HttpProbesTest, ExchangesSideBySideAnswerTheirOwnFinalStatusOnce) {
    struct Case {
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"/status/204", 204},
        {"/status/404", 404},
        {"/error", 500},
        {"/redirect?to=%2Fstatus%2F200", 302},  // not followed
        {"/late?ms=300", 200},
    };
    Answers answers;
    HttpProbes probes(at_once());
    for (const Case& row : cases) probes.start(url(server.url(row.path)), 10s, answers.for_probe(row.path));
    ASSERT_TRUE(answers.wait_for(std::size(cases)));
    const auto all = answers.all();
    EXPECT_EQ(all.size(), std::size(cases));
    for (const Case& row : cases) {
        ASSERT_EQ(all.count(row.path), 1u) << row.path;
        const Result<int>& answer = all.find(row.path)->second;
        ASSERT_TRUE(answer) << row.path << ": " << answer.error();
        EXPECT_EQ(*answer, row.status) << row.path;
    }
}

TEST_F(HttpProbesTest, NoAnswerWithinTheLimitOrNoServerIsAFailure) {
    const std::string closed = refused_address();
    Answers answers;
    HttpProbes probes(at_once());
    const auto started = std::chrono::steady_clock::now();
    probes.start(url(server.url("/never")), 300ms, answers.for_probe("silent"));
    probes.start(url(closed), 10s, answers.for_probe("closed"));
    ASSERT_TRUE(answers.wait_for(2));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    for (const auto& [name, answer] : answers.all()) EXPECT_FALSE(answer) << name << " answered " << *answer;
}

// The test server answers https on its port with a certificate that no system trusts: the
// probe must refuse it, as it would any server whose certificate does not check out.
TEST_F(HttpProbesTest, HttpsWithACertificateTheSystemDoesNotTrustIsAFailure) {
    Answers answers;
    HttpProbes probes(at_once());
    const std::string address = "https://127.0.0.1:" + std::to_string(server.port()) + "/status/200";
    probes.start(url(address), 10s, answers.for_probe("untrusted"));
    ASSERT_TRUE(answers.wait_for(1));
    const Result<int> answer = answers.all().begin()->second;
    EXPECT_FALSE(answer) << "answered " << *answer;
}

TEST_F(HttpProbesTest, TheEndCancelsExchangesAtOnceAndDeliversNothingMore) {
    Answers answers;
    HttpProbes probes(at_once());
    probes.start(url(server.url("/never")), 20s, answers.for_probe("hanging"));
    probes.start(url(server.url("/late?ms=2000")), 20s, answers.for_probe("late"));
    std::this_thread::sleep_for(300ms);  // both exchanges are out

    const auto ending = std::chrono::steady_clock::now();
    probes.end();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 1s);
    probes.start(url(server.url("/status/200")), 20s, answers.for_probe("after the end"));
    probes.end();  // again: nothing happens
    EXPECT_FALSE(answers.wait_for(1, 2500ms)) << "delivered after the end: " << answers.all().begin()->first;
}

TEST_F(HttpProbesTest, TheProbesMayEndFromTheirOwnCallback) {
    Answers answers;
    auto probes = std::make_unique<HttpProbes>(at_once());
    std::mutex owner;  // the test thread and the worker both touch `probes`
    probes->start(url(server.url("/never")), 20s, answers.for_probe("hanging"));
    probes->start(url(server.url("/status/200")), 20s, [&](Result<int> answer) {
        std::lock_guard lock(owner);
        probes.reset();  // the owner goes with its last answer, on the worker
        answers.for_probe("ends them")(answer);
    });
    ASSERT_TRUE(answers.wait_for(1));
    EXPECT_FALSE(answers.wait_for(2, 500ms));
    std::lock_guard lock(owner);
    EXPECT_EQ(probes, nullptr);
}

#ifndef _WIN32
TEST_F(HttpProbesTest, TheWorkerRunsOnlyWhileThereAreExchanges) {
    const std::size_t before = thread_count();
    Answers answers;
    HttpProbes probes(at_once());
    for (int round = 1; round <= 2; ++round) {
        probes.start(url(server.url("/late?ms=200")), 10s, answers.for_probe("late"));
        EXPECT_LE(thread_count(), before + 1);
        ASSERT_TRUE(answers.wait_for(round));
        for (int i = 0; i < 200 && thread_count() > before; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(thread_count(), before) << "round " << round;
    }
}

#else
// WinHTTP carries the exchanges on threads of the system's, which stay for later ones: the
// thread that must end is the probes' worker, the one their answers come on.
TEST_F(HttpProbesTest, TheWorkerRunsOnlyWhileThereAreExchanges) {
    HttpProbes probes(at_once());
    for (int round = 1; round <= 2; ++round) {
        Answers answers;
        std::atomic<DWORD> worker = 0;
        probes.start(url(server.url("/late?ms=200")), 10s, [&, done = answers.for_probe("late")](Result<int> answer) {
            worker = GetCurrentThreadId();
            done(std::move(answer));
        });
        ASSERT_TRUE(answers.wait_for(1));
        EXPECT_NE(worker, GetCurrentThreadId());
        // A thread that has ended already may be gone with its id.
        if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, worker)) {
            EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "the worker still runs, round " << round;
            CloseHandle(thread);
        }
    }
}
#endif

}  // namespace
