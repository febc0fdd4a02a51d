// The start screen in the real program: it checks the chosen server at /health, hands the window
// over to it, says so when it can't be reached, and lets the user choose another server, which
// the next start remembers.
#include <algorithm>

#include "fixture.h"
#include "process.h"

#include "lib/startup.h"

namespace start_screen_test {
namespace {

// Fills in the chooser and submits it as the Connect button does.
void save_chooser(const AppHandle& app, std::string_view server, std::string_view custom_url) {
    // Json's dump() turns both values into quoted JavaScript literals, so an empty string, spaces
    // or quotes reach the page unchanged. Clicking the submit button goes through the form's own
    // submit handling. A missing element would throw before the final return, so true means that
    // each step was done.
    const Json done = js(app, "const server = " + Json(server).dump() + ";\nconst address = " +
                                  Json(custom_url).dump() + R"js(;
        for (const radio of document.querySelectorAll('input[name="server"]')) radio.checked = radio.value === server;
        document.getElementById("custom-url").value = address;
        document.querySelector('#chooser button[type="submit"]').click();
        return true;)js");
    // An ASSERT in a helper leaves the helper and not the test that called it; the caller goes on
    // with the failure recorded.
    ASSERT_EQ(done, Json(true)) << done.dump();
}

// The chooser's error line: its text, or null while it is hidden.
Json chooser_error(const AppHandle& app) {
    // Comparing the result with an expected message covers two things at once: the text is right
    // and the line is showing. Text left in a hidden line counts as null.
    return js(app, "const line = document.getElementById('chooser-error');\n"
                   "return line.hidden ? null : line.textContent;");
}

// An id that isn't on the page makes the script throw before it returns true, so a renamed button
// fails here rather than at a later wait.
void click(const AppHandle& app, std::string_view id) {
    const Json done = js(app, "document.getElementById(" + Json(id).dump() + ").click(); return true;");
    ASSERT_EQ(done, Json(true)) << done.dump();
}

// ---------------------------------------------------------------------------------------------
// Handing over.

struct Reachable {
    const char* name;
    // Command line for the test server; an empty list leaves it at its default answers.
    std::vector<std::string> server_arguments;
    // GoogleTest finds this function through the row's type and prints the name in failure
    // messages instead of the raw bytes.
    friend void PrintTo(const Reachable& row, std::ostream* out) { *out << row.name; }
};

// Adds the row to the usual fixture: GetParam() gives the Reachable, and all of StartScreenTest's
// helpers stay available.
class HandOverTest : public StartScreenTest, public ::testing::WithParamInterface<Reachable> {};

TEST_P(HandOverTest, TheWindowEndsOnTheServersRootPageWithTheDesktopObject) {
    TestServer server(GetParam().server_arguments);
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        // The page is asked for beside the check.
        EXPECT_EQ(sorted_requests_of(server), (std::vector<std::string>{"/", "/health"}));

        // The server's page has the desktop object, frozen.
        EXPECT_EQ(js(app, "return window.tovenmarkDesktop;"), (Json{{"version", "0.1.0"}, {"platform", "linux"}}));
        EXPECT_EQ(js(app, R"js(
            const desktop = window.tovenmarkDesktop;
            try { desktop.version = "9.9.9"; desktop.extra = 1; delete desktop.platform; } catch {}
            return [Object.isFrozen(desktop), desktop.version, desktop.platform, "extra" in desktop];)js"),
                  Json::array({true, "0.1.0", "linux", false}));
    }), 0);
}

// The web app comes in a web process of its own, started with the window beside the start
// screen's: once the web app shows, the start screen's process has ended, and with it what the
// start screen left there. The web app's history begins at its own first page.
TEST_F(StartScreenTest, TheWebAppHasAWebProcessOfItsOwnAndTheStartScreensEnds) {
    using tovenmark::testing::own_web_processes;
    EXPECT_EQ(run_until_server_comes_up([&](AppHandle& app, const TestServer& server) {
        ASSERT_TRUE(poll_until([&] { return own_web_processes().size() == 2; })) << own_web_processes().size();
        const std::vector<pid_t> with_the_start_screen = own_web_processes();

        click(app, "retry");
        ASSERT_TRUE(wait_for_address(app, server.url("/"))) << window_address(app);
        ASSERT_TRUE(poll_until([&] { return own_web_processes().size() == 1; })) << own_web_processes().size();
        EXPECT_NE(std::ranges::find(with_the_start_screen, own_web_processes().front()), with_the_start_screen.end());
        EXPECT_EQ(sorted_requests_of(server), (std::vector<std::string>{"/", "/health"}));
        EXPECT_EQ(js(app, "return history.length;"), Json(1));
        EXPECT_EQ(js(app, "return typeof window.tovenmarkDesktop;"), Json("object"));
    }), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Health, HandOverTest,
    ::testing::Values(Reachable{"Answers200", {}},
                      // An error status is a completed response all the same.
                      Reachable{"Answers500", {"--health-status", "500"}},
                      // Answers that other origins may not read or embed are answers too.
                      Reachable{"GuardsItsAnswers", {"--guarded"}}),
    [](const ::testing::TestParamInfo<Reachable>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Offline.

TEST_F(StartScreenTest, AServerThatCantBeReachedShowsTheOfflineSectionWithItsHost) {
    // Declared outside the loop so that its port stays open while the row that uses it runs.
    SilentListener silent;
    struct Row {
        const char* name;
        std::string origin;
        std::string host;
    };
    // One port serves two rows, once by number and once as localhost. The page must show the host
    // as it was saved, port included, and not a resolved address.
    const int refusing = closed_port();
    const Row rows[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(refusing), "127.0.0.1:" + std::to_string(refusing)},
        {"never answers", silent.origin(), "127.0.0.1:" + std::to_string(silent.port())},
        {"by name", "http://localhost:" + std::to_string(refusing), "localhost:" + std::to_string(refusing)},
    };
    // Each row gets its own start of the program, with the settings written before it.
    // run_on_server would not do here, as it expects the hand-over to succeed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_settings("custom", row.origin);
        EXPECT_EQ(run_program([&](AppHandle& app) {
            // The check gives up after 8 s when nothing answers.
            ASSERT_TRUE(wait_for_section(app, "offline", 20s)) << ::testing::PrintToString(visible_sections(app));
            EXPECT_EQ(js(app, R"js(return [
                document.getElementById("offline-host").textContent,
                document.querySelector("#offline .status").textContent,
                document.getElementById("version").textContent];)js"),
                      Json::array({row.host, "Can't reach " + row.host + ".", "Version 0.1.0"}));
            // The window stays on the app's own page: it isn't sent to the server before the check
            // has succeeded.
            EXPECT_EQ(window_address(app), "app://localhost/index.html");
        }), 0);
    }
}

// The check of a server that takes the connection and never answers lasts eight seconds: the
// page's own limit is eight seconds, and the page, looked at by its own clock, shows the offline
// section no sooner (neither it nor the native check gave up earlier). Nothing here depends on
// how busy the machine is: a timer may fire late, never early.
TEST_F(StartScreenTest, TheCheckOfAServerThatNeverAnswersLastsEightSeconds) {
    SilentListener silent;
    write_settings("custom", silent.origin());
    EXPECT_EQ(run_program([&](AppHandle& app) {
        ASSERT_TRUE(wait_for_section(app, "offline", 30s)) << ::testing::PrintToString(visible_sections(app));
        // From the next attempt on, the page's timers and when the offline section shows again.
        ASSERT_EQ(js(app, R"js(
            window.timers = [];
            const setTimer = window.setTimeout;
            window.setTimeout = (callback, delay, ...rest) => {
                window.timers.push({delay, at: performance.now()});
                return setTimer(callback, delay, ...rest);
            };
            const offline = document.getElementById("offline");
            new MutationObserver(() => {
                if (!offline.hidden && window.offlineAt === undefined) window.offlineAt = performance.now();
            }).observe(offline, {attributes: true, attributeFilter: ["hidden"]});
            return true;)js"), Json(true));
        click(app, "retry");
        ASSERT_TRUE(poll_until([&] { return js(app, "return window.offlineAt !== undefined;", 2s) == Json(true); }, 30s))
            << ::testing::PrintToString(visible_sections(app));
        const Json seen = js(app, "return {check: window.timers[0], offline: window.offlineAt};");
        ASSERT_TRUE(seen.contains("check") && seen["check"].is_object()) << seen;
        EXPECT_EQ(seen["check"]["delay"], Json(8000)) << "the page's limit of the check";
        // performance.now() is coarsened a little; a millisecond of it is no early end.
        EXPECT_GE(seen["offline"].get<double>() - seen["check"]["at"].get<double>(), 7999.0) << seen;
    }), 0);
}

TEST_F(StartScreenTest, TryAgainReconnectsOnceTheServerIsUp) {
    EXPECT_EQ(run_until_server_comes_up([&](AppHandle& app, const TestServer& server) {
        gt::run_for(500ms);
        EXPECT_TRUE(requests_of(server).empty()) << "the page checks again only when asked";

        click(app, "retry");
        ASSERT_TRUE(wait_for_address(app, server.url("/"))) << window_address(app);
        EXPECT_EQ(sorted_requests_of(server), (std::vector<std::string>{"/", "/health"}));
    }), 0);
}

TEST_F(StartScreenTest, TheOnlineEventReconnectsOnlyWhileOffline) {
    EXPECT_EQ(run_until_server_comes_up([&](AppHandle& app, const TestServer& server) {
        js(app, "window.dispatchEvent(new Event('online'));");
        ASSERT_TRUE(wait_for_address(app, server.url("/"))) << window_address(app);
        EXPECT_EQ(sorted_requests_of(server), (std::vector<std::string>{"/", "/health"}));

        // On the chooser the event does nothing.
        ASSERT_TRUE(open_chooser(app));
        forget_requests(server);
        js(app, "window.dispatchEvent(new Event('online'));");
        gt::run_for(1s);
        EXPECT_EQ(visible_sections(app), std::vector<std::string>{"chooser"});
        EXPECT_TRUE(requests_of(server).empty()) << ::testing::PrintToString(requests_of(server));
    }), 0);
}

// ---------------------------------------------------------------------------------------------
// The chooser.

TEST_F(StartScreenTest, TheChooseQueryOpensTheChooserAndSendsNoCheck) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        // The values 0 and 1 and no value at all give the same result: it is the presence of the
        // name choose that counts, not what it is set to.
        for (const char* reference : {"index.html?choose=0", "index.html?choose=1", "index.html?choose"}) {
            SCOPED_TRACE(reference);
            // Done before the page is opened, so that a check sent while it loads is caught too.
            forget_requests(server);
            ASSERT_TRUE(open_chooser(app, reference));
            gt::run_for(1s);
            EXPECT_EQ(visible_sections(app), std::vector<std::string>{"chooser"});
            EXPECT_TRUE(requests_of(server).empty()) << ::testing::PrintToString(requests_of(server));
            // The chooser shows the current choice.
            EXPECT_EQ(js(app, R"js(return [
                document.querySelector('input[name="server"]:checked')?.value ?? null,
                document.getElementById("custom-url").value,
                document.getElementById("chooser-error").hidden,
                document.getElementById("staging-host").textContent];)js"),
                      Json::array({"custom", server.origin(), true, "staging.tovenmark.com"}));
        }
    }), 0);
}

TEST_F(StartScreenTest, ARefusedAddressShowsTheNativeMessageUnchangedAndSavesNothing) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // What run_on_server saves, and what must still be there at the end.
    const std::string before = settings_text("custom", server.origin());
    struct Row {
        const char* typed;
        const char* message;
    };
    // Blank text is treated like empty text. Plain http is refused for example.com, though other
    // tests here connect to http addresses on this machine. The space inside the host name makes
    // the last one unreadable as an address.
    const Row rows[] = {
        {"", "Enter the server's address."},
        {"   ", "Enter the server's address."},
        {"http://example.com", "Use an https:// address."},
        {"https://exa mple.com", "That isn't a web address."},
    };
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        ASSERT_TRUE(open_chooser(app));
        forget_requests(server);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.typed);
            // The first two rows expect the same message. Without clearing the line, the second
            // would pass on the text that the first left behind.
            js(app, "document.getElementById('chooser-error').textContent = ''; return true;");
            save_chooser(app, "custom", row.typed);
            EXPECT_TRUE(poll_until([&] { return chooser_error(app) == Json(row.message); })) << chooser_error(app);
            EXPECT_EQ(visible_sections(app), std::vector<std::string>{"chooser"});
        }
        EXPECT_TRUE(requests_of(server).empty());
        // The window is still on the address that open_chooser loaded, so a refusal neither
        // reloads the page nor leaves it.
        EXPECT_EQ(window_address(app), "app://localhost/index.html?choose=0");
    }), 0);
    // Read after the program has ended, so that anything written on the way out would be noticed
    // too.
    EXPECT_EQ(settings_file(), before);
}

TEST_F(StartScreenTest, SavingALoopbackAddressConnectsToItAndTheNextStartBeginsThere) {
    TestServer first;
    TestServer chosen;
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(run_on_server(first, [&](AppHandle& app) {
        ASSERT_TRUE(open_chooser(app));
        forget_requests(first);

        // An address with a path, typed with spaces around it: the origin is kept, and the check
        // goes to /health on its root.
        save_chooser(app, "custom", "  " + chosen.url("/some/path?x=1") + "  ");
        ASSERT_TRUE(wait_for_address(app, chosen.url("/"))) << window_address(app);
        EXPECT_EQ(requests_of(chosen), (std::vector<std::string>{"/health", "/"}));
        EXPECT_TRUE(requests_of(first).empty());
    }), 0);
    EXPECT_EQ(settings_file(), settings_text("custom", chosen.origin()));

    // The next start checks and opens the chosen server (its page asked for beside the check).
    forget_requests(chosen);
    EXPECT_EQ(run_program([&](AppHandle& app) {
        ASSERT_TRUE(wait_for_address(app, chosen.url("/"))) << window_address(app);
        EXPECT_EQ(sorted_requests_of(chosen), (std::vector<std::string>{"/", "/health"}));
        EXPECT_TRUE(requests_of(first).empty());
    }), 0);
}

TEST_F(StartScreenTest, CancelChecksTheCurrentServerAgain) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        ASSERT_TRUE(open_chooser(app));
        // Text typed and not saved changes nothing.
        js(app, "document.getElementById('custom-url').value = 'https://elsewhere.example'; return true;");
        forget_requests(server);
        // The reconnect must go to the saved server and not to the address left in the field.
        click(app, "cancel-chooser");
        ASSERT_TRUE(wait_for_address(app, server.url("/"))) << window_address(app);
        EXPECT_EQ(requests_of(server), (std::vector<std::string>{"/health", "/"}));
    }), 0);
    // The unsaved address must not have reached the settings file either.
    EXPECT_EQ(settings_file(), settings_text("custom", server.origin()));
}

// ---------------------------------------------------------------------------------------------
// Outside the app.

TEST_F(StartScreenTest, WithoutTheShellsObjectThePageOnlySaysWhereToOpenIt) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    write_settings("custom", server.origin());
    shell::Context context = tovenmark::compiled_context();
    context.config.global_object = false;
    EXPECT_EQ(run_program(std::move(context), [&](AppHandle& app) {
        ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
        ASSERT_TRUE(poll_until([&] {
            return js(app, "return document.getElementById('connecting-text').textContent;") ==
                   Json("Open this page from the Tovenmark desktop app.");
        })) << js(app, "return document.body.innerText;").dump();
        gt::run_for(1s);
        EXPECT_EQ(js(app, R"js(return [
            typeof window.__SHELL__,
            document.getElementById("connecting-text").textContent,
            document.getElementById("version").textContent];)js"),
                  Json::array({"undefined", "Open this page from the Tovenmark desktop app.", ""}));
        EXPECT_EQ(visible_sections(app), std::vector<std::string>{"connecting"});
        EXPECT_EQ(window_address(app), "app://localhost/index.html");
        // The page sends nothing: the one check is the program's own, made as it starts (beside
        // its load of the server's page ahead of a hand-over).
        EXPECT_LE(std::ranges::count(requests_of(server), std::string("/health")), 1) << "the page sent a check";
    }), 0);
}

}  // namespace
}  // namespace start_screen_test
