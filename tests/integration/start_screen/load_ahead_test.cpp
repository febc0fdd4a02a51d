// The web app's page asked for beside the start screen's check: it loads out of sight in the
// window's ready view while the check waits, the hand-over shows it without asking for it again,
// and a failed check, a link, another server or the chooser end it, leaving nothing of it.
#include <algorithm>

#include "fixture.h"

#include "lib/commands.h"
#include "lib/deep_links.h"

namespace start_screen_test {
namespace {

bool asked_for(const TestServer& server, std::string_view path) {
    return std::ranges::count(requests_of(server), std::string(path)) > 0;
}

// Waits until the ready view has loaded this address (all of it), out of sight.
bool wait_for_ready_view(const AppHandle& app, const std::string& address) {
    return poll_until([&] {
        auto ready = gt::ready_view(app, "main");
        return ready && ready->address == address && !ready->loading;
    });
}

// Waits until the ready view holds nothing: no address, no history, no load.
bool wait_for_empty_ready_view(const AppHandle& app) {
    return poll_until([&] {
        auto ready = gt::ready_view(app, "main");
        return ready && ready->address.empty() && ready->history == 0 && !ready->loading;
    });
}

std::string ready_view_state(const AppHandle& app) {
    auto ready = gt::ready_view(app, "main");
    if (!ready) return "no ready view";
    return "'" + ready->address + "', " + std::to_string(ready->history) + " in its history" +
           (ready->loading ? ", loading" : "");
}

constexpr unsigned page_colour = 0x0000ff;

// The server's page paints itself blue and, as soon as it has loaded, calls a command; it keeps
// the outcome in window.outcome.
const std::string painting_page =
    "/framed/hidden?js=" + query_value("document.documentElement.style.background = 'rgb(0, 0, 255)';"
                                       "window.outcome = 'pending';"
                                       "window.__SHELL__.invoke('window:set_badge_count', {count: 3}).then("
                                       "() => { window.outcome = 'resolved'; },"
                                       "(error) => { window.outcome = 'rejected: ' + error; });");

TEST_F(StartScreenTest, ThePageIsAskedForBeforeTheChecksAnswerAndShowsNothingUntilTheHandOver) {
    // The check is answered after 5 s, long after the page has loaded out of sight.
    TestServer server({"--health-as", "/late?ms=5000", "--root-as", painting_page});
    ASSERT_TRUE(server.ok()) << server.error();
    write_settings("custom", server.origin());
    EXPECT_EQ(run_program([&](AppHandle& app) {
        ASSERT_TRUE(poll_until([&] { return asked_for(server, "/health") && asked_for(server, "/"); }))
            << ::testing::PrintToString(requests_of(server));
        ASSERT_TRUE(wait_for_ready_view(app, server.url("/"))) << ready_view_state(app);

        // The check has not been answered: the start screen shows, and only it.
        EXPECT_EQ(visible_sections(app), std::vector<std::string>{"connecting"});
        EXPECT_EQ(gt::shown_address(app, "main"), "app://localhost/index.html");
        auto ready = gt::ready_view(app, "main");
        ASSERT_TRUE(ready);
        EXPECT_TRUE(ready->covered);
        EXPECT_FALSE(ready->focusable);
        EXPECT_FALSE(ready->focused);
        // Its page speaks for no window.
        ASSERT_TRUE(poll_until([&] {
            auto outcome = gt::evaluate_in_ready_view(app, "main", "return window.outcome;");
            return outcome && outcome->is_string() && outcome->get<std::string>().starts_with("rejected");
        })) << gt::evaluate_in_ready_view(app, "main", "return window.outcome;").value_or(Json("no answer")).dump();
        EXPECT_EQ(gt::pixels_of_colour(app, "main", page_colour), 0L) << "the hidden page shows";

        // The hand-over shows the page that was loaded ahead, without asking for it again.
        ASSERT_TRUE(wait_for_address(app, server.url("/"), 20s)) << window_address(app);
        ASSERT_TRUE(poll_until([&] { return gt::pixels_of_colour(app, "main", page_colour).value_or(0) > 0; }))
            << "the page never showed";
        EXPECT_EQ(sorted_requests_of(server), (std::vector<std::string>{"/", "/health"}));
        EXPECT_EQ(js(app, "return history.length;"), Json(1));
    }), 0);
}

// The check fails (the server closes its connection without an answer): the page loaded ahead
// goes with everything of it, and nothing of it is asked for later.
TEST_F(StartScreenTest, AFailedCheckLeavesNoPageNoHistoryAndNoRequestOfTheLoadAhead) {
    // The page is answered 3 s after it was asked for, after the check has failed.
    TestServer server({"--health-as", "/empty?ms=1000", "--root-as", "/late?ms=3000"});
    ASSERT_TRUE(server.ok()) << server.error();
    write_settings("custom", server.origin());
    EXPECT_EQ(run_program([&](AppHandle& app) {
        ASSERT_TRUE(poll_until([&] { return asked_for(server, "/"); })) << ::testing::PrintToString(requests_of(server));
        ASSERT_TRUE(wait_for_section(app, "offline")) << window_address(app);
        ASSERT_TRUE(wait_for_empty_ready_view(app)) << ready_view_state(app);
        const std::vector<std::string> asked = requests_of(server);

        // Past the moment the page's answer came: nothing of it arrived anywhere.
        gt::run_for(3s);
        EXPECT_EQ(requests_of(server), asked);
        auto ready = gt::ready_view(app, "main");
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->address, "");
        EXPECT_EQ(ready->history, 0);
        EXPECT_EQ(window_address(app), "app://localhost/index.html");
        EXPECT_EQ(gt::shown_address(app, "main"), "app://localhost/index.html");
    }), 0);
}

enum class Interruption { Link, ServerChange, Chooser };

struct Ending {
    const char* name;
    Interruption interruption;
    friend void PrintTo(const Ending& row, std::ostream* out) { *out << row.name; }
};

class LoadAheadEndingTest : public StartScreenTest, public ::testing::WithParamInterface<Ending> {};

// While the check waits (it is never answered) and the page loads ahead (it never comes), a link,
// a choice of another server or the chooser ends the load ahead: the page it was for is no
// longer the hand-over's, and nothing of it stays.
TEST_P(LoadAheadEndingTest, EndsTheLoadAhead) {
    TestServer server({"--health-as", "/never", "--root-as", "/never"});
    TestServer other;
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(other.ok()) << other.error();
    write_settings("custom", server.origin());
    EXPECT_EQ(run_program([&](AppHandle& app) {
        ASSERT_TRUE(poll_until([&] { return asked_for(server, "/health") && asked_for(server, "/"); }))
            << ::testing::PrintToString(requests_of(server));
        ASSERT_TRUE(poll_until([&] {
            auto ready = gt::ready_view(app, "main");
            return ready && ready->address == server.url("/") && ready->loading;
        })) << ready_view_state(app);
        // The start screen's own check has reached the program and waits there with the check
        // made at the start: an interruption comes while it waits.
        ASSERT_TRUE(poll_until([&] { return tovenmark::check_ahead_taken(app); }));

        switch (GetParam().interruption) {
        case Interruption::Link:
            tovenmark::handle_open_url(app, {*shell::url::Url::parse("tovenmark://page/linked")});
            break;
        case Interruption::ServerChange:
            // As the chooser saves a choice; the page's own check is not run again here.
            ASSERT_EQ(js(app, "return (await window.__SHELL__.invoke('set_server', {server: 'custom', customUrl: " +
                                  Json(other.origin()).dump() + "})).serverUrl;"),
                      Json(other.url("/")));
            break;
        case Interruption::Chooser:
            ASSERT_TRUE(open_chooser(app));
            break;
        }
        // The load of the server's root page ends, and nothing of it stays. Only a check that
        // begins after the link (the start screen's, when it had not begun yet) loads the link's
        // page ahead in its place.
        const std::string linked = GetParam().interruption == Interruption::Link ? server.url("/page/linked") : "";
        auto ended = [&] {
            auto ready = gt::ready_view(app, "main");
            return ready && (ready->address.empty() ? ready->history == 0 && !ready->loading
                                                    : ready->address == linked);
        };
        ASSERT_TRUE(poll_until(ended)) << ready_view_state(app);
        gt::run_for(1s);
        EXPECT_TRUE(ended()) << ready_view_state(app);
        EXPECT_EQ(std::ranges::count(requests_of(server), std::string("/")), 1);
        EXPECT_TRUE(requests_of(other).empty()) << ::testing::PrintToString(requests_of(other));
    }), 0);
}

INSTANTIATE_TEST_SUITE_P(, LoadAheadEndingTest,
                         ::testing::Values(Ending{"Link", Interruption::Link},
                                           Ending{"ServerChange", Interruption::ServerChange},
                                           Ending{"Chooser", Interruption::Chooser}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace start_screen_test
