// A server that stops answering after the hand-over, or never begins to: the window shows the
// start screen's offline view for it, and coming back goes to the page that was lost.
#include <memory>

#include "fixture.h"

#include "lib/app_state.h"

namespace start_screen_test {
namespace {

void click(const AppHandle& app, std::string_view id) {
    const Json done = js(app, "document.getElementById(" + Json(id).dump() + ").click(); return true;");
    ASSERT_EQ(done, Json(true)) << done.dump();
}

Json offline_host(const AppHandle& app) { return js(app, "return document.getElementById('offline-host').textContent;"); }

struct ComingBack {
    const char* name;
    std::string_view script;  // run on the offline view once the server is back
    friend void PrintTo(const ComingBack& row, std::ostream* out) { *out << row.name; }
};

class ConnectionLossTest : public StartScreenTest, public ::testing::WithParamInterface<ComingBack> {};

TEST_P(ConnectionLossTest, TheOfflineViewShowsAndComingBackReturnsToTheSamePage) {
    auto server = std::make_unique<TestServer>();
    ASSERT_TRUE(server->ok()) << server->error();
    const int port = server->port();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    write_settings("custom", server->origin());

    EXPECT_EQ(run_program([&](AppHandle& app) {
        ASSERT_TRUE(wait_for_address(app, server->url("/"))) << window_address(app);
        const std::string lost = server->url("/page/b?tab=2#notes");
        server.reset();

        // The page goes on to another of its pages, whose server is gone.
        js(app, "location.href = '/page/b?tab=2#notes'; return true;");
        ASSERT_TRUE(wait_for_section(app, "offline")) << window_address(app);
        EXPECT_EQ(window_address(app), "app://localhost/index.html?offline");
        EXPECT_EQ(offline_host(app), Json(host));
        EXPECT_EQ(tovenmark::pending_start_path(app.state<tovenmark::AppState>()), "/page/b?tab=2#notes");

        server = std::make_unique<TestServer>(std::vector<std::string>{"--port", std::to_string(port)});
        ASSERT_TRUE(server->ok()) << server->error();
        js(app, GetParam().script);
        ASSERT_TRUE(wait_for_address(app, lost)) << window_address(app);
        EXPECT_EQ(requests_of(*server), (std::vector<std::string>{"/health", "/page/b?tab=2"}));
        EXPECT_EQ(tovenmark::pending_start_path(app.state<tovenmark::AppState>()), std::nullopt);
    }), 0);
}

INSTANTIATE_TEST_SUITE_P(, ConnectionLossTest,
                         ::testing::Values(ComingBack{"TryAgain", "document.getElementById('retry').click(); return true;"},
                                           ComingBack{"OnlineEvent", "window.dispatchEvent(new Event('online')); return true;"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What is not a lost connection leaves the window where it was: a page the server answers with
// an error, a reload that another load cuts short.
TEST_F(StartScreenTest, AnErrorPageOrACancelledLoadIsNoLostConnection) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        js(app, "location.href = '/error'; return true;");
        ASSERT_TRUE(wait_for_address(app, server.url("/error"))) << window_address(app);

        js(app, "location.href = '/never'; setTimeout(() => { location.href = '/page/c'; }, 300); return true;");
        ASSERT_TRUE(wait_for_address(app, server.url("/page/c"))) << window_address(app);
        gt::run_for(500ms);
        EXPECT_EQ(window_address(app), server.url("/page/c"));
    }), 0);
}

// The hand-over's limit, shortened for the test: a server that answers /health but not the page
// gets the offline view within the limit, a response that comes later doesn't take the window
// away from it, and Try again asks for the same page again.
TEST_F(StartScreenTest, AHandOverWithoutAResponseWithinTheLimitShowsTheOfflineView) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    gt::cap_response_limits(1s);
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        forget_requests(server);
        tovenmark::set_start_path(app.state<tovenmark::AppState>(), "/late?ms=2500");
        auto start = app.builtin_url("index.html");
        ASSERT_TRUE(start && app.get_window("main")->navigate(*start));

        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_for_section(app, "offline", 10s)) << window_address(app);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2500ms) << "the limit, not the late answer, ended it";
        EXPECT_EQ(offline_host(app), Json("127.0.0.1:" + std::to_string(server.port())));
        EXPECT_EQ(requests_of(server), (std::vector<std::string>{"/health", "/late?ms=2500"}));

        gt::run_for(3s);
        EXPECT_EQ(visible_sections(app), std::vector<std::string>{"offline"}) << window_address(app);
        EXPECT_EQ(window_address(app), "app://localhost/index.html?offline");

        click(app, "retry");
        ASSERT_TRUE(poll_until([&] { return requests_of(server).size() == 4; }, 10s));
        EXPECT_EQ(requests_of(server),
                  (std::vector<std::string>{"/health", "/late?ms=2500", "/health", "/late?ms=2500"}));
        EXPECT_TRUE(wait_for_section(app, "offline", 10s)) << window_address(app);
    }), 0);
    gt::cap_response_limits(std::nullopt);
}

}  // namespace
}  // namespace start_screen_test
