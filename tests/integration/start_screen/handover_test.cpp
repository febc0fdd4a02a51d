// The hand-over from the start screen to the server as real servers make it: one that asks for a
// password on its first page, first pages that give the window nothing to show, a link that
// comes while the server keeps the window waiting, and a server that is down when the user tries
// again.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "fixture.h"

#include "lib/app_state.h"
#include "lib/deep_links.h"

namespace start_screen_test {
namespace {

namespace fs = std::filesystem;

void click(const AppHandle& app, std::string_view id) {
    const Json done = js(app, "document.getElementById(" + Json(id).dump() + ").click(); return true;");
    ASSERT_EQ(done, Json(true)) << done.dump();
}

// Loads the start screen again, which checks the server and hands the window over to it at the
// pending start path.
void hand_over_to(const AppHandle& app, const std::string& start_path) {
    tovenmark::set_start_path(app.state<tovenmark::AppState>(), start_path);
    auto start = app.builtin_url("index.html");
    ASSERT_TRUE(start);
    ASSERT_TRUE(app.get_window("main")->navigate(*start));
}

bool question_seen(const AppHandle& app) {
    auto question = gt::authentication_question(app, "main");
    return question && question->seen;
}

// Looks at the condition every little while for the whole duration; false at the first look
// where it doesn't hold.
bool holds_for(const std::function<bool()>& condition, std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (!condition()) return false;
        gt::run_for(100ms);
    }
    return condition();
}

// Files of this name anywhere in the test's home.
std::vector<fs::path> files_named(const fs::path& home, std::string_view name) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
        if (error) break;
        if (it->path().filename().string().starts_with(name)) found.push_back(it->path());
    }
    return found;
}

// A server that guards every page with HTTP Basic authentication, the first one too: the
// engine's question shows where the user sees it at once (not in a view still under the start
// screen), the hand-over's 30 s limit doesn't take it away while the user types, Cancel shows
// the server's own answer, as a browser does, and the right password opens the page.
TEST_F(StartScreenTest, APasswordQuestionOnTheFirstPageShowsAndWaitsForTheUser) {
    TestServer server({"--basic-auth", "ada:lovelace"});
    ASSERT_TRUE(server.ok()) << server.error();
    write_settings("custom", server.origin());
    EXPECT_EQ(run_program([&](AppHandle& app) {
        ASSERT_TRUE(poll_until([&] { return question_seen(app); }, 30s))
            << ::testing::PrintToString(gt::shown_address(app, "main")) << " " << window_address(app);
        const std::string text = gt::authentication_question(app, "main").value_or(gt::AuthenticationQuestion{}).text;
        EXPECT_NE(text.find("stand-in"), std::string::npos) << text;

        // Longer than the hand-over's limit: the question stays, and the window doesn't go to
        // the offline view under it.
        EXPECT_TRUE(holds_for([&] { return question_seen(app); }, 32s)) << window_address(app);
        EXPECT_EQ(window_address(app), server.url("/"));

        ASSERT_TRUE(gt::answer_authentication_question(app, "main", std::nullopt));
        ASSERT_TRUE(wait_for_address(app, server.url("/"))) << window_address(app);
        EXPECT_EQ(gt::main_response_status(app, "main"), 401);
        EXPECT_EQ(js(app, "return document.getElementById('name')?.textContent ?? null;"), Json("unauthorized"));
        // The view the user sees takes its place on top once its page has painted, which may come
        // after the page has loaded.
        EXPECT_TRUE(poll_until([&] { return gt::shown_address(app, "main") == server.url("/"); }))
            << ::testing::PrintToString(gt::shown_address(app, "main"));

        js(app, "location.href = '/page/inside'; return true;");
        ASSERT_TRUE(poll_until([&] { return question_seen(app); }, 30s)) << window_address(app);
        ASSERT_TRUE(gt::answer_authentication_question(app, "main", std::pair<std::string, std::string>{"ada", "lovelace"}));
        ASSERT_TRUE(wait_for_address(app, server.url("/page/inside"))) << window_address(app);
        EXPECT_EQ(gt::main_response_status(app, "main"), 200);
        EXPECT_EQ(js(app, "return document.getElementById('name')?.textContent ?? null;"), Json("inside"));
    }), 0);
}

struct Ending {
    const char* name;
    std::string start_path;  // the server's first page
    friend void PrintTo(const Ending& row, std::ostream* out) { *out << row.name; }
};

class HandOverEndingTest : public StartScreenTest, public ::testing::WithParamInterface<Ending> {};

// The server answers /health, but its first page gives the window nothing of its own to show:
// the window ends on the offline view with Try again and Change server, never on
// "Connecting…"; Try again goes to the same page; and nothing is saved that nobody asked for.
TEST_P(HandOverEndingTest, EndsOnTheOfflineView) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const Ending& row = GetParam();
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        forget_requests(server);
        hand_over_to(app, row.start_path);
        ASSERT_TRUE(wait_for_section(app, "offline", 20s))
            << ::testing::PrintToString(visible_sections(app)) << " " << window_address(app);
        EXPECT_EQ(window_address(app), "app://localhost/index.html?offline");
        EXPECT_EQ(gt::shown_address(app, "main"), "app://localhost/index.html?offline");
        EXPECT_EQ(js(app, R"js(return ["retry", "show-chooser"].map((id) => {
            const button = document.getElementById(id);
            return [button.textContent, button.getClientRects().length > 0];
        });)js"),
                  Json::array({Json::array({"Try again", true}), Json::array({"Change server", true})}));
        // The engine asks once more for a page whose connection closed without an answer.
        std::vector<std::string> requests = requests_of(server);
        requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
        EXPECT_EQ(requests, (std::vector<std::string>{"/health", row.start_path}));
        EXPECT_EQ(tovenmark::pending_start_path(app.state<tovenmark::AppState>()), row.start_path);
        gt::run_for(1s);
        EXPECT_EQ(visible_sections(app), std::vector<std::string>{"offline"});
        EXPECT_EQ(files_named(home_, "handover-file"), std::vector<fs::path>{});
    }), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , HandOverEndingTest,
    ::testing::Values(
        // A captive portal: off the server's origin and its API host, refused for the window.
        Ending{"RedirectOffTheServer", "/redirect?to=" + query_value("http://captive.invalid/login")},
        Ending{"NoContent", "/status/204"},
        Ending{"Attachment", "/download?name=handover-file.bin&size=64"},
        Ending{"EmptyAnswer", "/empty"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Waiting {
    const char* name;
    bool first_start;  // the program's first hand-over, or one after the web app was shown
    friend void PrintTo(const Waiting& row, std::ostream* out) { *out << row.name; }
};

class LinkDuringHandOverTest : public StartScreenTest, public ::testing::WithParamInterface<Waiting> {};

// The server has stopped answering while the hand-over waits for it, and a link comes: the
// start screen stays in view (the window never shows an empty page), the limit still holds and
// ends on the offline view, and Try again would go to the link's page.
TEST_P(LinkDuringHandOverTest, KeepsTheStartScreenAndTheLimit) {
    const bool first_start = GetParam().first_start;
    TestServer server(first_start ? std::vector<std::string>{"--root-as", "/never"} : std::vector<std::string>{});
    ASSERT_TRUE(server.ok()) << server.error();
    write_settings("custom", server.origin());
    gt::cap_response_limits(4s);
    EXPECT_EQ(run_program([&](AppHandle& app) {
        const std::string first_page = first_start ? "/" : "/never";
        if (!first_start) {
            ASSERT_TRUE(wait_for_address(app, server.url("/"))) << window_address(app);
            forget_requests(server);
            hand_over_to(app, "/never");
        }
        // The first start asks for its page beside the check.
        auto in_order = [](std::vector<std::string> requests) {
            std::sort(requests.begin(), requests.begin() + std::min<std::size_t>(2, requests.size()));
            return requests;
        };
        const std::vector<std::string> asked = in_order({"/health", first_page});
        ASSERT_TRUE(poll_until([&] { return in_order(requests_of(server)) == asked; }))
            << ::testing::PrintToString(requests_of(server));
        // The first page's load lies under the start screen until its page paints.
        if (first_start) ASSERT_EQ(gt::shown_address(app, "main"), "app://localhost/index.html");

        tovenmark::handle_open_url(app, {*shell::url::Url::parse("tovenmark://never?from=link")});
        auto offline = [&] { return visible_sections(app) == std::vector<std::string>{"offline"}; };
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!offline()) {
            if (first_start) {
                auto shown = gt::shown_address(app, "main");
                ASSERT_TRUE(shown == "app://localhost/index.html" || shown == "app://localhost/index.html?offline")
                    << ::testing::PrintToString(shown);
            }
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "no offline view: " << window_address(app);
            gt::run_for(100ms);
        }
        EXPECT_EQ(in_order(requests_of(server)), in_order({"/health", first_page, "/never?from=link"}));
        EXPECT_EQ(tovenmark::pending_start_path(app.state<tovenmark::AppState>()), "/never?from=link");
    }), 0);
    gt::cap_response_limits(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, LinkDuringHandOverTest,
                         ::testing::Values(Waiting{"FirstStart", true}, Waiting{"AfterTheWebAppShowed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that is still down: Try again shows that it tries, for a moment at least, before it
// says again that the server can't be reached.
TEST_F(StartScreenTest, TryAgainShowsItsAttemptWhileTheServerIsDown) {
    write_settings("custom", "http://127.0.0.1:" + std::to_string(closed_port()));
    EXPECT_EQ(run_program([&](AppHandle& app) {
        ASSERT_TRUE(wait_for_section(app, "offline"));
        ASSERT_EQ(js(app, R"js(
            window.seen = [];
            const ids = ["connecting", "offline", "chooser"];
            const observer = new MutationObserver(() => {
                window.seen.push([performance.now(), ids.filter((id) => !document.getElementById(id).hidden)]);
            });
            for (const id of ids) observer.observe(document.getElementById(id), { attributes: true });
            document.getElementById("retry").click();
            return true;)js"),
                  Json(true));
        // The times at which the connecting section came and went.
        Json times;
        ASSERT_TRUE(poll_until([&] {
            times = js(app, R"js(
                const start = window.seen.find(([, ids]) => ids.length === 1 && ids[0] === "connecting");
                const end = window.seen.find(([, ids]) => ids.length === 1 && ids[0] === "offline");
                return start && end ? [start[0], end[0]] : null;)js");
            return times.is_array();
        }, 20s)) << times.dump();
        EXPECT_GE(times[1].get<double>() - times[0].get<double>(), 500.0) << times.dump();
    }), 0);
}

}  // namespace
}  // namespace start_screen_test
