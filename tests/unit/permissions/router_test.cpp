// The command router over the program's permission lists, with a program handler of the test's.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "program_router.h"

namespace permissions_test {
namespace {

using shell::detail::IpcResponse;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The start screen's origin, the built-in pages' in this build.
const std::string start_screen(shell::builtin_origin);

class Router : public ::testing::Test {
protected:
    Router()
        : router(program_router([this](AppHandle&, const Invoke& invoke) -> Result<Json> {
              calls.push_back(invoke);
              return program_answer(invoke);
          })) {}

    static Result<Json> program_answer(const Invoke& invoke) {
        if (invoke.command == "get_settings") {
            return Json::parse(R"({"server": "production", "serverUrl": "https://app.tovenmark.com/",
                                   "customUrl": null, "servers": {"production": "p", "staging": "s"}})");
        }
        if (invoke.command == "set_server") return std::unexpected("That isn't a web address.");
        if (invoke.command == "open_server") throw std::runtime_error("no window");
        return Json(nullptr);
    }

    IpcResponse call(std::string command, std::string origin, std::string body = "{}",
                     std::string method = "POST", std::string window = "main") {
        return router->handle(app, IpcRequest{.method = std::move(method),
                                              .command = std::move(command),
                                              .body = std::move(body),
                                              .window_label = std::move(window),
                                              .origin = std::move(origin)});
    }

    static Headers cors(std::string_view origin) { return {{"Access-Control-Allow-Origin", std::string(origin)}, {"Vary", "Origin"}}; }

    AppHandle app{nullptr};  // handed on to the commands, never used by the router
    std::optional<CommandRouter> router;
    std::vector<Invoke> calls;
};

TEST_F(Router, AnAllowedCallRunsTheCommandAndAnswersItsJson) {
    IpcResponse response = call("get_settings", start_screen, R"({"b": 1, "a": [true]})");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "application/json");
    EXPECT_EQ(response.body, R"({"server":"production","serverUrl":"https://app.tovenmark.com/",)"
                             R"("customUrl":null,"servers":{"production":"p","staging":"s"}})");
    EXPECT_EQ(response.headers, cors(shell::builtin_origin));

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "get_settings");
    EXPECT_EQ(calls[0].args.dump(), R"({"b":1,"a":[true]})");
    EXPECT_EQ(calls[0].window_label, "main");
    EXPECT_EQ(calls[0].origin, shell::builtin_origin);
}

TEST_F(Router, FailuresAnswerTheirTextToAnAllowedCaller) {
    struct Case {
        std::string_view command, body;
        int status;
        std::string_view text;
        bool ran;
    };
    const Case cases[] = {
        {"set_server", R"({"server": "custom"})", 400, "That isn't a web address.", true},
        {"open_server", "{}", 500, "command open_server broke off: no window", true},
        {"get_settings", "", 400, "the arguments of command get_settings must be a JSON object", false},
        {"get_settings", "[]", 400, "the arguments of command get_settings must be a JSON object", false},
        {"get_settings", "null", 400, "the arguments of command get_settings must be a JSON object", false},
        {"get_settings", R"("{}")", 400, "the arguments of command get_settings must be a JSON object", false},
        {"get_settings", "{} {}", 400, "the arguments of command get_settings must be a JSON object", false},
        {"get_settings", R"({"server": )", 400, "the arguments of command get_settings must be a JSON object", false},
        {"notification:notify", "{}", 501, "command notification:notify is not available in this build", false},
    };
    for (const auto& test : cases) {
        calls.clear();
        IpcResponse response = call(std::string(test.command), start_screen, std::string(test.body));
        EXPECT_EQ(response.status, test.status) << test.command << " " << test.body;
        EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(response.body, test.text);
        EXPECT_EQ(response.headers, cors(shell::builtin_origin));
        EXPECT_EQ(calls.size(), test.ran ? 1u : 0u) << test.command << " " << test.body;
    }
}

// Bodies from pages are read within limits far above any real call, and refused past them with a
// text that says which; the command does not run. A body larger than any command takes is refused
// as such, whether the transport read it whole or stopped reading it; a caller who may not call
// the command learns only that.
TEST_F(Router, ABodyPastALimitIsRefusedWithItsReason) {
    const std::string frame = R"({"text": ")";
    const std::string largest = frame + std::string(shell::detail::max_command_body - frame.size() - 2, 'x') + "\"}";
    const std::string larger = frame + std::string(shell::detail::max_command_body - frame.size() - 1, 'x') + "\"}";
    const std::string too_large =
        "the arguments of command get_settings are refused: the request is larger than 64 KiB, more than any "
        "command takes";
    struct Case {
        std::string body;
        bool past_limit;  // the transport stopped reading it
        int status;
    };
    const Case sizes[] = {
        {largest, false, 200},
        {larger, false, 413},
        {R"({"text": ")" + std::string(17 << 20, 'x') + "\"}", false, 413},
        {"", true, 413},
    };
    for (const Case& size : sizes) {
        SCOPED_TRACE(std::to_string(size.body.size()) + (size.past_limit ? " bytes, cut by the transport" : " bytes"));
        calls.clear();
        IpcResponse response = router->handle(app, IpcRequest{.method = "POST",
                                                              .command = "get_settings",
                                                              .body = size.body,
                                                              .body_past_limit = size.past_limit,
                                                              .window_label = "main",
                                                              .origin = start_screen});
        EXPECT_EQ(response.status, size.status);
        EXPECT_EQ(response.headers, cors(shell::builtin_origin));
        if (size.status == 200) {
            EXPECT_EQ(calls.size(), 1u);
        } else {
            EXPECT_EQ(response.body, too_large);
            EXPECT_TRUE(calls.empty());
        }
    }
    IpcResponse refused = router->handle(app, IpcRequest{.method = "POST",
                                                         .command = "get_settings",
                                                         .body_past_limit = true,
                                                         .window_label = "main",
                                                         .origin = "https://app.tovenmark.com"});
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(refused.headers.empty());

    std::string many_keys = "{";
    for (int i = 0; i < 10'001; ++i) many_keys += i ? ",\"k\":0" : "\"k\":0";
    many_keys += "}";
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::string prefix = "the arguments of command get_settings are refused: ";
    const std::pair<std::string, std::string> cases[] = {
        {many_keys, prefix + "there are more than 10000 keys"},
        {R"({"a": )" + deep + "}", prefix + "arrays and objects are nested deeper than 64 levels"},
    };
    for (const auto& [body, text] : cases) {
        calls.clear();
        IpcResponse response = call("get_settings", start_screen, body);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, text);
        EXPECT_EQ(response.headers, cors(shell::builtin_origin));
        EXPECT_TRUE(calls.empty());
    }
    // Within them, a body reaches the command as a page's JSON.parse reads it.
    IpcResponse response = call("get_settings", start_screen, R"({"a": 1, "b": [2], "a": 3})");
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args.dump(), R"({"a":3,"b":[2]})");
}

TEST_F(Router, ARefusedCallNeverRunsAndGetsNoHeaderToReadTheAnswer) {
    struct Case {
        std::string_view command, origin, window, body;
    };
    const Case cases[] = {
        {"get_settings", "https://app.tovenmark.com", "main", "{}"},
        {"set_server", "https://staging.tovenmark.com", "main", R"({"server": "custom", "customUrl": "https://x.example"})"},
        {"open_server", "http://localhost:5173", "main", "{}"},
        {"get_settings", shell::builtin_origin, "other", "{}"},
        {"get_settings", "null", "main", "{}"},
        {"get_settings", "", "main", "not even JSON"},  // refused before the body is looked at
        {"notification:notify", "https://x.example", "main", "{}"},
        {"opener:open_url", shell::builtin_origin, "main", R"({"url": "https://x.example"})"},
    };
    router->add_shell_command("opener:open_url", [&](AppHandle&, const Invoke& invoke) -> Result<Json> {
        calls.push_back(invoke);
        return nullptr;
    });
    for (const auto& test : cases) {
        for (std::string_view method : {"POST", "OPTIONS"}) {
            IpcResponse response = call(std::string(test.command), std::string(test.origin), std::string(test.body),
                                        std::string(method), std::string(test.window));
            EXPECT_EQ(response.status, 403) << test.command << " from " << test.origin;
            EXPECT_TRUE(response.headers.empty()) << test.command << " from " << test.origin;
        }
    }
    EXPECT_TRUE(calls.empty());

    IpcResponse response = call("get_settings", "https://x.example");
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, "command get_settings not allowed on window main from origin https://x.example");
    EXPECT_EQ(call("get_settings", "null").body,
              "command get_settings not allowed on window main from a page without an origin");
}

TEST_F(Router, ServiceCommandsGoToTheShellsTable) {
    std::vector<Invoke> shell_calls;
    EXPECT_TRUE(router->add_shell_command("window:set_badge_count", [&](AppHandle&, const Invoke& invoke) -> Result<Json> {
        shell_calls.push_back(invoke);
        return Json{{"count", invoke.args.value("count", 0)}};
    }));
    EXPECT_FALSE(router->add_shell_command("set_badge_count", nullptr));

    IpcResponse response = call("window:set_badge_count", "https://staging.tovenmark.com", R"({"count": 3})");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"count":3})");
    EXPECT_EQ(response.headers, cors("https://staging.tovenmark.com"));
    ASSERT_EQ(shell_calls.size(), 1u);
    EXPECT_EQ(shell_calls[0].origin, "https://staging.tovenmark.com");
    EXPECT_EQ(shell_calls[0].window_label, "main");
    EXPECT_TRUE(calls.empty()) << "a service command never reaches the program";

    // A command without ":" is the program's, even with a shell command of the same name beside it.
    call("get_settings", start_screen);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(shell_calls.size(), 1u);
}

TEST_F(Router, APreflightOfAnAllowedCallerGetsTheHeadersAndRunsNothing) {
    IpcResponse response = call("window:set_badge_count", "https://app.tovenmark.com", "", "OPTIONS");
    EXPECT_EQ(response.status, 204);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.headers, (Headers{{"Access-Control-Allow-Origin", "https://app.tovenmark.com"},
                                         {"Vary", "Origin"},
                                         {"Access-Control-Allow-Methods", "POST"},
                                         {"Access-Control-Allow-Headers", "Content-Type"}}));

    response = call("get_settings", start_screen, "{}", "GET");
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.headers, cors(shell::builtin_origin));
    EXPECT_TRUE(calls.empty());
}

// The program's command that answers later (the server's check): the same permission check
// first, its answer when it has it; the program's other commands still go to its handler.
TEST_F(Router, AProgramCommandThatAnswersLaterIsCheckedAndAnsweredWhenItAnswers) {
    shell::CommandResponder kept;
    int runs = 0;
    auto deferred = program_router(
        [this](AppHandle&, const Invoke& invoke) -> Result<Json> {
            calls.push_back(invoke);
            return program_answer(invoke);
        },
        {{"check_server", [&](AppHandle&, const Invoke&, shell::CommandResponder respond) {
              ++runs;
              kept = std::move(respond);
          }}});
    ASSERT_TRUE(deferred);
    std::vector<IpcResponse> answers;
    auto ask = [&](std::string origin) {
        deferred->handle(app,
                         IpcRequest{.method = "POST", .command = "check_server", .body = "{}", .window_label = "main",
                                    .origin = std::move(origin)},
                         [&](IpcResponse response) { answers.push_back(std::move(response)); });
    };

    ask(start_screen);
    EXPECT_TRUE(answers.empty());
    kept(Json(true));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "true");
    EXPECT_TRUE(calls.empty());

    // The server's pages may not call it: refused before it runs.
    ask("https://app.tovenmark.com");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].status, 403);
    EXPECT_EQ(runs, 1);

    EXPECT_EQ(deferred->handle(app, IpcRequest{.method = "POST", .command = "get_settings", .body = "{}",
                                               .window_label = "main", .origin = start_screen})
                  .status,
              200);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Router, ACommandThatWaitsForAPeerIsAnsweredOnceWhenItAnswers) {
    shell::detail::Responder kept;
    router->add_deferred_shell_command("window:set_badge_count",
                                       [&](AppHandle&, const Invoke&, shell::detail::Responder respond) {
                                           kept = std::move(respond);
                                       });
    std::vector<IpcResponse> answers;
    auto ask = [&] {
        router->handle(app,
                       IpcRequest{.method = "POST", .command = "window:set_badge_count", .body = "{}",
                                  .window_label = "main", .origin = "https://app.tovenmark.com"},
                       [&](IpcResponse response) { answers.push_back(std::move(response)); });
    };

    // Nothing yet; the answer goes out when the command has it, and only the first one.
    ask();
    EXPECT_TRUE(answers.empty());
    kept(Json(7));
    kept(std::unexpected(std::string("too late")));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "7");
    EXPECT_EQ(answers[0].headers, cors("https://app.tovenmark.com"));

    // A command that lets go of its responder unanswered still gets its caller an answer.
    ask();
    kept = nullptr;
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].status, 500);
    EXPECT_EQ(answers[1].body, "command window:set_badge_count ended without an answer");

    // Commands that answer at once answer before handle returns, on the same path.
    answers.clear();
    router->handle(app, IpcRequest{.method = "POST", .command = "get_settings", .body = "{}", .window_label = "main",
                                   .origin = std::string(shell::builtin_origin)},
                   [&](IpcResponse response) { answers.push_back(std::move(response)); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
}

TEST(RouterCreation, FailsWithTheTextOfABrokenDocument) {
    auto router = CommandRouter::create(shell::Permissions{.documents = {{"lists.json", R"({"lists": [{}]})"}}}, nullptr);
    ASSERT_FALSE(router.has_value());
    EXPECT_EQ(router.error(), R"(permission document lists.json, a permission list: missing "identifier")");
}

}  // namespace
}  // namespace permissions_test
