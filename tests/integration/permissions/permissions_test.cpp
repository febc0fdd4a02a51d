// Who may call the program's commands, in the real web view: the start screen may; a page of a
// server outside the product's domain may not, nor may a frame of another origin, and a refused
// command does not run.
#include "fixture.h"

#include "page_script.h"

namespace start_screen_test {
namespace {

// A call from the top frame of the window's page: {"resolved": answer} or {"rejected": text}.
Json invoke(const AppHandle& app, std::string_view command, const Json& args, std::string_view label = "main") {
    return tovenmark::testing::page_answer(
        app,
        "return window.__SHELL__.invoke(" + Json(command).dump() + ", " + args.dump() +
            ").then((value) => ({resolved: value}), (error) => ({rejected: String(error)}));",
        label);
}

Json view_of(const std::string& origin) {
    return Json{{"server", "custom"},
                {"serverUrl", origin + "/"},
                {"customUrl", origin},
                {"servers", {{"production", production_url}, {"staging", staging_url}}},
                {"version", "0.1.0"}};
}

TEST_F(StartScreenTest, TheStartScreenMayCallItsThreeCommands) {
    TestServer first;
    TestServer second;
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(run_on_server(first, [&](AppHandle& app) {
        ASSERT_TRUE(open_chooser(app));

        EXPECT_EQ(invoke(app, "get_settings", Json::object()), (Json{{"resolved", view_of(first.origin())}}));
        EXPECT_EQ(invoke(app, "set_server", {{"server", "custom"}, {"customUrl", second.url("/app")}}),
                  (Json{{"resolved", view_of(second.origin())}}));
        EXPECT_EQ(settings_file(), settings_text("custom", second.origin()));

        // And check the chosen server, which answers.
        forget_requests(second);
        EXPECT_EQ(invoke(app, "check_server", Json::object()), (Json{{"resolved", true}}));
        EXPECT_EQ(requests_of(second), std::vector<std::string>{"/health"});

        // So may the web app's own commands.
        EXPECT_EQ(invoke(app, "notification:is_permission_granted", Json::object()), (Json{{"resolved", true}}));

        // open_server moves the calling window to the server. (Its answer, null, may not reach
        // the page: the page is leaving.)
        forget_requests(second);
        js(app, "window.__SHELL__.invoke('open_server', {}); return true;");
        ASSERT_TRUE(wait_for_address(app, second.url("/"))) << window_address(app);
        EXPECT_EQ(requests_of(second), std::vector<std::string>{"/"}) << "no check: the page asked for none";
    }), 0);
}

TEST_F(StartScreenTest, TheStartScreenInAWindowOfAnotherLabelGetsNoCommand) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // What run_on_server saves, and what must still be there at the end.
    const std::string before = settings_text("custom", server.origin());
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        shell::WindowConfig config;
        config.label = "other";
        config.url = "index.html?choose=0";
        auto other = app.create_window(config);
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE(gt::wait_for_load(app, "other", 0));
        for (const char* command : {"get_settings", "set_server", "open_server", "check_server"}) {
            SCOPED_TRACE(command);
            EXPECT_EQ(invoke(app, command, {{"server", "custom"}, {"customUrl", "http://localhost:1"}}, "other"),
                      (Json{{"rejected", std::string("command ") + command + " was refused"}}));
        }
        EXPECT_EQ(other->url()->href(), "app://localhost/index.html?choose=0");
    }), 0);
    EXPECT_EQ(settings_file(), before);
}

// Calls a page of a loopback server makes, none of which the shell lets through.
struct Call {
    const char* command;
    Json args;
};

const Call refused_calls[] = {
    {"get_settings", Json::object()},
    {"set_server", {{"server", "custom"}, {"customUrl", "http://localhost:1"}}},
    {"open_server", Json::object()},
    {"check_server", Json::object()},
    // Outside the product's domain even the web app's own commands are refused.
    {"notification:is_permission_granted", Json::object()},
    {"window:set_badge_count", {{"count", 3}}},
};

TEST_F(StartScreenTest, APageOfTheServerGetsNoCommandAndTheCommandDoesNotRun) {
    TestServer server;
    TestServer elsewhere;
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
    // What run_on_server saves, and what must still be there at the end.
    const std::string before = settings_text("custom", server.origin());
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        // The page has the shell's object; it is the caller's origin that is refused.
        ASSERT_EQ(js(app, "return typeof window.__SHELL__.invoke;"), Json("function"));
        for (const Call& call : refused_calls) {
            SCOPED_TRACE(call.command);
            EXPECT_EQ(invoke(app, call.command, call.args),
                      (Json{{"rejected", std::string("command ") + call.command + " was refused"}}));
        }
        gt::run_for(500ms);
        EXPECT_EQ(window_address(app), server.url("/")) << "open_server did not run";
    }), 0);
    EXPECT_EQ(settings_file(), before) << "set_server did not run";
}

TEST_F(StartScreenTest, AFrameOfAnotherOriginInsideAServerPageIsRefused) {
    TestServer server;
    TestServer framed;
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(framed.ok()) << framed.error();
    // What run_on_server saves, and what must still be there at the end.
    const std::string before = settings_text("custom", server.origin());
    EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
        for (const Call& call : refused_calls) {
            SCOPED_TRACE(call.command);
            // The server's page embeds a page of another loopback origin that calls the command
            // when it loads and posts the outcome to its parent.
            const std::string frame_page =
                framed.url("/invoke?command=" + query_value(call.command) + "&args=" + query_value(call.args.dump()));
            auto target = shell::url::Url::parse(server.url("/frame?src=" + query_value(frame_page)));
            ASSERT_TRUE(target);
            const int before_load = gt::finished_loads(app, "main");
            ASSERT_TRUE(app.get_window("main")->navigate(*target));
            ASSERT_TRUE(gt::wait_for_load(app, "main", before_load));
            Json messages;
            EXPECT_TRUE(poll_until([&] {
                messages = js(app, "return window.frameMessages;");
                return messages.is_array() && !messages.empty();
            })) << messages.dump();
            ASSERT_TRUE(messages.is_array() && !messages.empty()) << messages.dump();
            EXPECT_EQ(messages[0], (Json{{"command", call.command},
                                         {"origin", framed.origin()},
                                         {"outcome", "rejected"},
                                         {"value", std::string("command ") + call.command + " was refused"}}));
            EXPECT_EQ(window_address(app), target->href());
        }
    }), 0);
    EXPECT_EQ(settings_file(), before) << "set_server did not run";
}

}  // namespace
}  // namespace start_screen_test
