// Web processes that die: a page whose web process is ended twice in a row gives way to the start
// screen, which checks the server and reconnects to that page; links work there as usual.
#include <signal.h>

#include "fixture.h"
#include "process.h"

#include "lib/deep_links.h"
#include "lib/tray.h"

namespace start_screen_test {
namespace {

using tovenmark::testing::own_web_processes;

// Ends every web process of the program, as a crash would.
void kill_web_processes() {
    const auto processes = own_web_processes();
    ASSERT_FALSE(processes.empty()) << "no web process to end";
    for (pid_t pid : processes) ASSERT_EQ(kill(pid, SIGKILL), 0);
}

TEST_F(StartScreenTest, APageKilledTwiceGivesWayToTheStartScreenWhichReconnectsToIt) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        const std::string page = server.url("/page/a?tab=2");
        ASSERT_TRUE(app.get_window("main")->navigate(*shell::url::Url::parse(page)));
        ASSERT_TRUE(wait_for_address(app, page)) << window_address(app);
        forget_requests(server);

        // The first death: the page is loaded again.
        int loads = gt::finished_loads(app, "main");
        kill_web_processes();
        ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
        ASSERT_TRUE(wait_for_address(app, page)) << window_address(app);
        EXPECT_EQ(requests_of(server), std::vector<std::string>{"/page/a?tab=2"});

        // The second, right after: the start screen checks the server and reconnects to it.
        kill_web_processes();
        ASSERT_TRUE(poll_until([&] { return requests_of(server).size() >= 3; })) << window_address(app);
        ASSERT_TRUE(wait_for_address(app, page)) << window_address(app);
        EXPECT_EQ(requests_of(server), (std::vector<std::string>{"/page/a?tab=2", "/health", "/page/a?tab=2"}));

        // A link works as it always does.
        tovenmark::handle_open_url(app, {*shell::url::Url::parse("tovenmark://page/b")});
        EXPECT_TRUE(wait_for_address(app, server.url("/page/b"))) << window_address(app);
    }), 0);
}

// A frame redirected to a file: address makes WebKit end the page's web process each time the
// page loads; the window must not go round for ever, nor stay blank.
TEST_F(StartScreenTest, APageThatEndsItsWebProcessWheneverItLoadsEndsOnTheServersStartPage) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        const std::string redirect = server.url("/redirect?to=" + query_value("file:///etc/hostname"));
        const std::string page = server.url("/frame?src=" + query_value(redirect));
        ASSERT_TRUE(app.get_window("main")->navigate(*shell::url::Url::parse(page)));
        // Loaded again once, then reconnected to through the start screen, where it ends its
        // web process once more: the start screen then opens the server's start page.
        const std::vector<std::string> expected = {"/frame", "/redirect", "/frame", "/redirect", "/health",
                                                   "/frame", "/redirect", "/health", "/"};
        auto paths = [&] {
            std::vector<std::string> out;
            for (const std::string& request : requests_of(server)) out.push_back(request.substr(0, request.find('?')));
            return std::vector<std::string>(out.begin() + 2, out.end());  // after the first hand-over
        };
        ASSERT_TRUE(poll_until([&] { return paths().size() >= expected.size(); }, 60s)) << Json(paths()).dump();
        EXPECT_TRUE(wait_for_address(app, server.url("/"))) << window_address(app);
        EXPECT_EQ(paths(), expected);
        // And stays there.
        gt::run_for(2s);
        EXPECT_EQ(paths(), expected);
        EXPECT_EQ(window_address(app), server.url("/"));
    }), 0);
}

// A server page that never stops running a script: the tray's entries still work.
TEST_F(StartScreenTest, TheTraysEntriesWorkWhileThePageSpins) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        (void)gt::evaluate(app, "main", "setTimeout(() => { for (;;) {} }, 0); return true;", 1s);
        ASSERT_TRUE(gt::press_key(app, "main"));
        ASSERT_TRUE(gt::wait_until([&] { return gt::web_process_responsive(app, "main") == false; }, 60s));

        // "Open Tovenmark" brings the hidden window back; "Change Server…" opens the chooser.
        ASSERT_TRUE(app.get_window("main")->hide());
        tovenmark::handle_menu_event(app, shell::MenuEvent{.id = "tray-open"});
        EXPECT_TRUE(gt::wait_until([&] { return gt::window_flags(app, "main")->visible; }));
        tovenmark::handle_menu_event(app, shell::MenuEvent{.id = "change-server"});
        EXPECT_TRUE(wait_for_section(app, "chooser")) << window_address(app);
    }), 0);
}

}  // namespace
}  // namespace start_screen_test
