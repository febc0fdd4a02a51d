// Links of the program's scheme: the start path, and where it goes.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/deep_links.h"

namespace tovenmark::test {
namespace {

using test::PrintTo;

struct StartPathCase {
    std::vector<std::string> links;
    std::optional<std::string> start_path;
};

void PrintTo(const StartPathCase& row, std::ostream* out) {
    for (const auto& link : row.links) *out << link << ' ';
}

class StartPathFromLinksTest : public ::testing::TestWithParam<StartPathCase> {};

TEST_P(StartPathFromLinksTest, FormsOneLeadingSlashPathWithTheQuery) {
    std::vector<shell::url::Url> links;
    for (const auto& link : GetParam().links) links.push_back(url(link));
    EXPECT_EQ(start_path_from_links(links), GetParam().start_path);
}

INSTANTIATE_TEST_SUITE_P(
    Links, StartPathFromLinksTest,
    ::testing::Values(StartPathCase{{"tovenmark://invoices/42"}, "/invoices/42"},
                      StartPathCase{{"tovenmark://invoices/42/?tab=2#top"}, "/invoices/42?tab=2"},
                      StartPathCase{{"tovenmark:///invoices/42"}, "/invoices/42"},
                      StartPathCase{{"tovenmark:invoices/42"}, "/invoices/42"},
                      StartPathCase{{"tovenmark://invoices//42"}, "/invoices/42"},
                      StartPathCase{{"tovenmark://invoices/42//"}, "/invoices/42/"},
                      StartPathCase{{"tovenmark://"}, "/"},
                      StartPathCase{{"tovenmark://Projects/a%20b"}, "/Projects/a%20b"},
                      StartPathCase{{"tovenmark://invoices?"}, "/invoices?"},
                      StartPathCase{{"tovenmark://user:pw@invoices:99/42"}, "/invoices/42"},
                      StartPathCase{{"TOVENMARK://a"}, "/a"},
                      // Never protocol-relative.
                      StartPathCase{{"tovenmark:////example.com/x"}, "/example.com/x"},
                      StartPathCase{{"tovenmark:///////x"}, "/x"},
                      // A backslash stays a backslash.
                      StartPathCase{{"tovenmark:\\evil.example/x"}, "/\\evil.example/x"},
                      // The first link of the scheme wins; others are skipped.
                      StartPathCase{{"https://example.com/", "tovenmark://a/b"}, "/a/b"},
                      StartPathCase{{"tovenmark://first", "tovenmark://second"}, "/first"},
                      StartPathCase{{"https://example.com/", "mailto:a@example.com"}, std::nullopt},
                      StartPathCase{{}, std::nullopt}),
    tovenmark::testing::PrintedCaseName());

// ---- go_to_start_path, with the server https://app.example.com/.

enum class Shows { ServerPage, StartScreen, Chooser, OutsidePage, ApiHost, NoAddress, NoWindow };

struct GoCase {
    std::string name;
    Shows shows;
    std::string path;
    std::vector<std::string> requests;
    std::optional<std::string> pending;
};

class GoToStartPathTest : public ::testing::TestWithParam<GoCase> {};

TEST_P(GoToStartPathTest, NavigatesWhenTheServerShowsElseKeepsThePath) {
    const GoCase& row = GetParam();
    TestApp app(custom_server("https://app.example.com"), row.shows != Shows::NoWindow);
    switch (row.shows) {
    case Shows::ServerPage: app.backend->set_current_url("main", url("https://app.example.com/projects/7")); break;
    case Shows::StartScreen: break;
    case Shows::Chooser: app.backend->set_current_url("main", url(builtin("/index.html?choose=1"))); break;
    case Shows::OutsidePage: app.backend->set_current_url("main", url("https://checkout.stripe.com/c/pay")); break;
    case Shows::ApiHost: app.backend->set_current_url("main", url("https://api.example.com/accounts/x/login/")); break;
    case Shows::NoAddress: app.backend->fail("url main", "the web view is busy"); break;
    case Shows::NoWindow: break;
    }

    go_to_start_path(app.app, row.path);
    EXPECT_EQ(app.backend->requests(), row.requests);
    EXPECT_EQ(pending_start_path(app.state), row.pending);
}

const std::vector<std::string> keeps = concat({"url main"}, shows_main_window);
// The path waits for the hand-over, and the page loaded ahead for another path ends.
const std::vector<std::string> waits = concat({"url main", "end_load_ahead main"}, shows_main_window);

INSTANTIATE_TEST_SUITE_P(
    Windows, GoToStartPathTest,
    ::testing::Values(
        GoCase{"ServerPage", Shows::ServerPage, "/invoices/42?tab=2",
               concat({"url main", "navigate main https://app.example.com/invoices/42?tab=2"}, shows_main_window),
               std::nullopt},
        GoCase{"ServerPageBackslashStays", Shows::ServerPage, "/\\evil.example/x", keeps, std::nullopt},
        GoCase{"StartScreen", Shows::StartScreen, "/invoices/42", waits, "/invoices/42"},
        GoCase{"Chooser", Shows::Chooser, "/invoices/42", waits, "/invoices/42"},
        GoCase{"OutsidePage", Shows::OutsidePage, "/invoices/42", waits, "/invoices/42"},
        GoCase{"ApiHost", Shows::ApiHost, "/invoices/42", waits, "/invoices/42"},
        GoCase{"NoAddress", Shows::NoAddress, "/invoices/42", waits, "/invoices/42"},
        GoCase{"NoWindow", Shows::NoWindow, "/invoices/42", {}, "/invoices/42"}),
    [](const auto& info) { return info.param.name; });

TEST(GoToStartPathStateTest, ANavigationLeavesAPendingPathAlone) {
    TestApp app(custom_server("https://app.example.com"));
    set_start_path(app.state, "/older");
    app.backend->set_current_url("main", url("https://app.example.com/"));
    go_to_start_path(app.app, "/invoices/42");
    EXPECT_EQ(app.backend->current_url_of("main"), url("https://app.example.com/invoices/42"));
    EXPECT_EQ(pending_start_path(app.state), "/older");
}

TEST(HandleOpenUrlTest, TheSecondLinkReplacesTheFirstWhileTheStartScreenShows) {
    TestApp app;
    handle_open_url(app.app, {url("tovenmark://invoices/1")});
    handle_open_url(app.app, {url("tovenmark://invoices/2")});
    EXPECT_EQ(pending_start_path(app.state), "/invoices/2");
}

TEST(HandleOpenUrlTest, WithoutALinkOfTheSchemeOnlyBringsTheWindowForward) {
    TestApp app;
    set_start_path(app.state, "/kept");
    handle_open_url(app.app, {url("https://example.com/x")});
    EXPECT_EQ(app.backend->requests(), shows_main_window);
    EXPECT_EQ(pending_start_path(app.state), "/kept");
}

TEST(HandleOpenUrlTest, ALinkWhileAServerPageShowsMovesThereAndLeavesNothingPending) {
    TestApp app(custom_server("https://app.example.com"));
    app.app.on_open_url(handle_open_url);
    app.backend->set_current_url("main", url("https://app.example.com/"));
    app.backend->deliver_open_url({url("tovenmark://invoices/42?tab=2")});
    EXPECT_EQ(app.backend->current_url_of("main"), url("https://app.example.com/invoices/42?tab=2"));
    EXPECT_EQ(pending_start_path(app.state), std::nullopt);
}

}  // namespace
}  // namespace tovenmark::test
