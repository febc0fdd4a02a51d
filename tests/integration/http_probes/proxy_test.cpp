// The backend's HTTP probe takes the way the web view takes: through the proxy that the
// desktop's settings name, never straight to the server, with its time limit and without
// following a redirect.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <shell/app.h>

#include "harness.h"
#include "recording_proxy.h"
#include "test_server.h"

namespace shell_gtk_test {
namespace {

using shell::AppHandle;
using shell::Result;
using tovenmark::testing::RecordingProxy;
using tovenmark::testing::TestServer;

shell::url::Url url(const std::string& text) {
    auto parsed = shell::url::Url::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + text);
    return *parsed;
}

enum class Settings { Manual, AutoConfig };

// A desktop whose proxy settings (and nothing else: no proxy variables) send http through the
// recording proxy, loopback addresses included.
class DesktopProxyTest : public ShellTest, public ::testing::WithParamInterface<Settings> {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(proxy.ok()) << proxy.error();
        ASSERT_TRUE(server.ok()) << server.error();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        // The settings file that GSettings' keyfile backend reads (GSETTINGS_BACKEND=keyfile),
        // with GNOME's proxy schema (XDG_CURRENT_DESKTOP=GNOME picks its resolver): the proxy by
        // name, or an auto-config file (PAC) that names it.
        const auto folder = config_home() / "glib-2.0" / "settings";
        std::filesystem::create_directories(folder);
        std::ofstream settings(folder / "keyfile");
        if (GetParam() == Settings::Manual) {
            settings << "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                        "[system/proxy/http]\nhost='127.0.0.1'\nport="
                     << proxy.port() << "\n";
        } else {
            settings << "[system/proxy]\nmode='auto'\nignore-hosts=@as []\nautoconfig-url='http://127.0.0.1:"
                     << proxy.port() << "/proxy.pac'\n";
        }
    }

    // Probes the address on the running application and waits for the answer.
    static std::optional<Result<int>> probe(AppHandle& app, const std::string& address,
                                            std::chrono::milliseconds limit) {
        std::optional<Result<int>> answer;
        app.probe_http_status(url(address), limit, [&](AppHandle&, Result<int> status) { answer = status; });
        if (!gt::wait_until([&] { return answer.has_value(); }, limit + 20s)) return std::nullopt;
        return answer;
    }

    std::vector<std::string> proxied() const { return proxy.requests().value_or(std::vector<std::string>{"<no log>"}); }

    RecordingProxy proxy;
    TestServer server;
};

TEST_P(DesktopProxyTest, TheProbeAndTheWebViewGoThroughTheDesktopsProxy) {
    struct Case {
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"/redirect?to=%2Fstatus%2F200", 302},  // answered as it is, not followed
        {"/status/404", 404},
        {"/status/204", 204},
        // A body that would take minutes: the head is the answer, the body is never read.
        {"/download?name=long&size=2000000&chunk=1000&delay=100", 200},
    };
    run({.body = [&](AppHandle& app) {
        std::vector<std::string> expected;
        for (const Case& row : cases) {
            SCOPED_TRACE(row.path);
            const auto answer = probe(app, server.url(row.path), 5s);
            ASSERT_TRUE(answer) << "no answer";
            ASSERT_TRUE(*answer) << answer->error();
            EXPECT_EQ(**answer, row.status);
            expected.push_back(server.url(row.path));
            EXPECT_EQ(proxied(), expected) << "the probe did not take the proxy, or followed the redirect";
        }

        // The web view takes the same way.
        const std::string page = server.url("/page/home");
        ASSERT_TRUE(app.create_window({.label = "main", .url = page}));
        EXPECT_TRUE(gt::wait_until([&] {
            const auto seen = proxied();
            return std::find(seen.begin(), seen.end(), page) != seen.end();
        })) << "the page's own load did not take the proxy";
    }});
}

// A server that never answers, through the proxy: the probe fails once its limit has passed,
// not sooner and not much later.
TEST_P(DesktopProxyTest, TheLimitHoldsThroughTheProxy) {
    run({.body = [&](AppHandle& app) {
        const auto started = std::chrono::steady_clock::now();
        const auto answer = probe(app, server.url("/never"), 2s);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_FALSE(*answer) << "answered " << **answer;
        EXPECT_GE(took, 2s);
        EXPECT_LT(took, 15s);
        EXPECT_EQ(proxied(), std::vector<std::string>{server.url("/never")});
    }});
}

// The system's trust holds as for the web view: the test server answers https with a certificate
// that no system trusts, which fails the probe, while its http answers.
using ProbeTrustTest = ShellTest;

TEST_F(ProbeTrustTest, HttpsWithACertificateTheSystemDoesNotTrustIsAFailure) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    run({.body = [&](AppHandle& app) {
        std::optional<Result<int>> plain, untrusted;
        app.probe_http_status(url(server.url("/status/204")), 10s, [&](AppHandle&, Result<int> status) { plain = status; });
        app.probe_http_status(url("https://127.0.0.1:" + std::to_string(server.port()) + "/status/204"), 10s,
                              [&](AppHandle&, Result<int> status) { untrusted = status; });
        ASSERT_TRUE(gt::wait_until([&] { return plain && untrusted; }, 30s));
        ASSERT_TRUE(*plain) << plain->error();
        EXPECT_EQ(**plain, 204);
        EXPECT_FALSE(*untrusted) << "answered " << **untrusted;
    }});
}

INSTANTIATE_TEST_SUITE_P(ProxySettings, DesktopProxyTest, ::testing::Values(Settings::Manual, Settings::AutoConfig),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             return info.param == Settings::Manual ? "Manual" : "AutoConfig";
                         });

}  // namespace
}  // namespace shell_gtk_test
