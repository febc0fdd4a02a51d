// The main window's page is lost for good: the start screen takes over, giving up a little more
// with every loss of a run.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/page_recovery.h"

namespace tovenmark::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view server = "https://app.example.com";

TEST(StartPathOfTest, IsThePathAndQueryOfAnAddressOnTheServer) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://app.example.com/invoices/42?tab=2#top", "/invoices/42?tab=2"},
        {"https://app.example.com/", "/"},
        {"https://app.example.com/a?", "/a?"},
        {"https://app.example.com//evil.example/x", "/evil.example/x"},
        {"https://app.example.com:8443/invoices", std::nullopt},
        {"https://accounts.google.com/signin", std::nullopt},
        {builtin("/index.html"), std::nullopt},
    };
    for (const auto& [address, expected] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(start_path_of(url(address), url(std::string(server) + "/")), expected);
    }
}

TEST(PageLostTest, EachLossOfARunGivesUpMoreAndARunEndsAfterAQuietMinute) {
    TestApp app(custom_server(std::string(server)));
    PageLosses losses;
    const auto lost = url(std::string(server) + "/invoices/42?tab=2");
    app.backend->set_current_url("main", lost);
    const Clock::time_point start{};

    struct Step {
        Clock::duration at;
        std::string navigates_to;
        std::optional<std::string> start_path;
    };
    const Step steps[] = {
        // The start screen reconnects to the page that was lost.
        {0s, builtin("/index.html"), "/invoices/42?tab=2"},
        // Lost again soon after: the start screen opens the server's own start page.
        {20s, builtin("/index.html"), std::nullopt},
        // And again: the chooser, which waits for the user.
        {50s, builtin("/index.html?choose=1"), std::nullopt},
        {100s, builtin("/index.html?choose=1"), std::nullopt},
        // A minute without a loss: the next one starts a new run.
        {200s, builtin("/index.html"), "/invoices/42?tab=2"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(step.at).count());
        (void)take_start_path(app.state);
        app.backend->clear_requests();
        handle_page_lost(app.app, losses, lost, start + step.at);
        EXPECT_EQ(app.backend->requests().back(), "navigate main " + step.navigates_to);
        EXPECT_EQ(pending_start_path(app.state), step.start_path);
    }
}

TEST(PageLostTest, TheMainWindowsHookSendsALostPageToTheStartScreenWhichReconnectsThere) {
    TestApp app(custom_server(std::string(server)));
    app.backend->set_current_url("main", url(std::string(server) + "/projects/7"));
    app.backend->lose_page("main");
    auto requests = app.backend->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), "navigate main " + builtin("/index.html"));

    // The start screen's open_server applies the path.
    app.backend->set_current_url("main", url(builtin("/index.html")));
    ASSERT_TRUE(app.backend->invoke("open_server"));
    EXPECT_EQ(app.backend->requests().back(), "navigate main " + std::string(server) + "/projects/7");
}

TEST(PageLostTest, WithoutAMainWindowNothingHappens) {
    TestApp app(Settings{}, /*with_main_window=*/false);
    PageLosses losses;
    handle_page_lost(app.app, losses, url("https://app.tovenmark.com/x"), Clock::now());
    for (const std::string& request : app.backend->requests()) EXPECT_FALSE(request.starts_with("navigate")) << request;
    EXPECT_EQ(pending_start_path(app.state), std::nullopt);
}

}  // namespace
}  // namespace tovenmark::test
