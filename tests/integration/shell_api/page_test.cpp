// What pages receive: initialization scripts in the top frame only, the built-in pages with their
// content policy, and the command transport.
#include "harness.h"
#include "test_server.h"

namespace shell_gtk_test {
namespace {

using shell::AppHandle;
using Json = nlohmann::json;
using tovenmark::testing::TestServer;

class PageTest : public ShellTest {};

// What the top frame's document knows of the initialization script.
constexpr std::string_view init_script_state = R"js(
  const desktop = window.testDesktop;
  if (typeof desktop !== "object") return { present: false };
  try { desktop.version = "9.9.9"; } catch (e) {}
  return { present: true, frozen: Object.isFrozen(desktop), version: desktop.version,
           platform: desktop.platform };
)js";
const Json init_script_present = {{"present", true}, {"frozen", true}, {"version", "0.1.0"}, {"platform", "linux"}};

TEST_F(PageTest, InitializationScriptsRunInEveryTopFrameDocumentAndInNoFrame) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             auto window = app.get_window("main");
             EXPECT_EQ(js(app, init_script_state), init_script_present);
             EXPECT_EQ(js(app, "return window.sawInitScript;"), Json(true))
                 << "the script runs before the page's own scripts";
             EXPECT_EQ(js(app, R"js(
                 const frame = document.getElementById("inner").contentWindow;
                 return { desktop: typeof frame.testDesktop, shell: typeof frame.__SHELL__ };
             )js"),
                       (Json{{"desktop", "undefined"}, {"shell", "object"}}))
                 << "a frame has no initialization script, but the shell's global object";

             // Another document after a navigation, and the same one after a reload.
             int loads = gt::finished_loads(app, "main");
             ASSERT_TRUE(window->navigate(*app.builtin_url("second.html")));
             ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
             EXPECT_EQ(window->url()->href(), "app://localhost/second.html");
             EXPECT_EQ(js(app, init_script_state), init_script_present);

             loads = gt::finished_loads(app, "main");
             ASSERT_TRUE(gt::evaluate(app, "main", "window.beforeReload = 1; location.reload(); return true;"));
             ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
             EXPECT_EQ(js(app, "return typeof window.beforeReload;"), Json("undefined"));
             EXPECT_EQ(js(app, init_script_state), init_script_present);

             // A page of a server, with a frame of its own origin.
             loads = gt::finished_loads(app, "main");
             auto server_page = shell::url::Url::parse(server.url("/frame?src=/framed/inner"));
             ASSERT_TRUE(window->navigate(*server_page));
             ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
             EXPECT_EQ(js(app, init_script_state), init_script_present);
             ASSERT_TRUE(gt::wait_until([&] {
                 return js(app, "return window.frameMessages.length;") == Json(1);
             }));
             EXPECT_EQ(js(app, "return typeof document.getElementById('frame').contentWindow.testDesktop;"),
                       Json("undefined"));
         }});
}

// Going back in the history: a server's page comes back from the back-forward cache as it was
// left, a built-in page loads afresh.
TEST_F(PageTest, TheHistoryCacheKeepsServerPagesButNoBuiltinPage) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             auto window = app.get_window("main");
             // (The first page of the server comes in a web view of its own, whose history begins
             // there: the built-in page to go back to follows it.)
             for (const std::string page : {server.url("/page/first"), std::string("app://localhost/index.html"),
                                            server.url("/page/second"), server.url("/page/third")}) {
                 const int loads = gt::finished_loads(app, "main");
                 ASSERT_TRUE(window->navigate(*shell::url::Url::parse(page)));
                 ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
                 ASSERT_TRUE(gt::evaluate(app, "main", "window.marker = '" + page + "'; return true;"));
             }
             auto back_to = [&](const std::string& address) {
                 ASSERT_TRUE(gt::evaluate(app, "main", "history.back(); return true;"));
                 ASSERT_TRUE(gt::wait_until([&] { return window->url() && window->url()->href() == address; }))
                     << window->url()->href();
                 ASSERT_TRUE(gt::wait_until([&] { return js(app, "return document.readyState;") == Json("complete"); }));
             };
             back_to(server.url("/page/second"));
             EXPECT_EQ(js(app, "return window.marker ?? null;"), Json(server.url("/page/second")));
             back_to("app://localhost/index.html");
             EXPECT_EQ(js(app, "return window.marker ?? null;"), Json(nullptr));
         }});
}

TEST_F(PageTest, BuiltinPagesCarryTheContentPolicyWhichRefusesInlineScripts) {
    run({.setup = open_main_window, .body = [](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             EXPECT_EQ(gt::main_response_status(app, "main"), 200);
             EXPECT_EQ(js(app, "return (await fetch('/second.html')).headers.get('Content-Security-Policy');"),
                       Json(content_policy));
             EXPECT_EQ(js(app, R"js(
                 return { external: window.externalRan === true, inline: window.inlineRan === true,
                          text: document.getElementById("text").textContent };
             )js"),
                       (Json{{"external", true}, {"inline", false}, {"text", "Caf\xc3\xa9 \xe2\x98\x95"}}));
         }});
}

TEST_F(PageTest, OnlyBuiltinPagesMayFrameABuiltinPage) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             // The built-in page's own frame is a built-in page.
             EXPECT_EQ(js(app, "return document.getElementById('inner').contentDocument.body.textContent;"),
                       Json("inner"));

             const int loads = gt::finished_loads(app, "main");
             auto framing = shell::url::Url::parse(server.url("/frame?src=app://localhost/framed.html"));
             ASSERT_TRUE(app.get_window("main")->navigate(*framing));
             ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
             gt::run_for(1s);
             EXPECT_EQ(js(app, "return window.frameMessages;"), Json::array());

             // The shell itself may always take the window back to a built-in page.
             const int before = gt::finished_loads(app, "main");
             ASSERT_TRUE(app.get_window("main")->navigate(*app.builtin_url("second.html")));
             ASSERT_TRUE(gt::wait_for_load(app, "main", before));
             EXPECT_EQ(app.get_window("main")->url()->href(), "app://localhost/second.html");
             EXPECT_EQ(js(app, "return document.title;"), Json("Second"));
         }});
}

TEST_F(PageTest, AnUnknownBuiltinPathIsNotFound) {
    run({.setup = open_main_window, .body = [](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             EXPECT_EQ(js(app, R"js(
                 const missing = await fetch("/missing.html");
                 const present = await fetch("/second.html");
                 return [missing.status, present.status];
             )js"),
                       (Json{404, 200}));

             const int loads = gt::finished_loads(app, "main");
             ASSERT_TRUE(app.get_window("main")->navigate(*app.builtin_url("nothing/here.html")));
             ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
             EXPECT_EQ(gt::main_response_status(app, "main"), 404);
         }});
}

// The program's command: answers who called it, or fails when asked to.
shell::Result<Json> ping(AppHandle&, const shell::Invoke& invoke, std::vector<shell::Invoke>& calls) {
    calls.push_back(invoke);
    if (invoke.command != "ping") return std::unexpected("unknown command " + invoke.command);
    if (invoke.args.value("fail", false)) return std::unexpected("That didn't work.");
    return Json{{"pong", invoke.args.value("value", 0)}, {"window", invoke.window_label}, {"origin", invoke.origin}};
}

constexpr std::string_view call_ping = R"js(
  try {
    return { answer: await window.__SHELL__.invoke("ping", args) };
  } catch (error) {
    return { failure: String(error) };
  }
)js";

std::string with_args(std::string_view args) {
    return "const args = " + std::string(args) + ";" + std::string(call_ping);
}

TEST_F(PageTest, ABuiltinPageReachesTheProgramsCommandsThroughTheGlobalObject) {
    std::vector<shell::Invoke> calls;
    run({.commands = [&](AppHandle& app, const shell::Invoke& invoke) { return ping(app, invoke, calls); },
         .setup = open_main_window_on("invoke.html"),
         .body = [&](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             EXPECT_EQ(js(app, with_args("{ value: 2 }")),
                       (Json{{"answer", {{"pong", 2}, {"window", "main"}, {"origin", "app://localhost"}}}}));
             EXPECT_EQ(js(app, with_args("{ fail: true }")), (Json{{"failure", "That didn't work."}}));
         }});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (Json{{"value", 2}}));
}

TEST_F(PageTest, APageOfAServerIsRefusedTheProgramsCommands) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    std::vector<shell::Invoke> calls;
    run({.commands = [&](AppHandle& app, const shell::Invoke& invoke) { return ping(app, invoke, calls); },
         .setup = open_main_window_on(server.url("/page/server")),
         .body = [&](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             ASSERT_EQ(app.get_window("main")->url()->href(), server.url("/page/server"));
             const Json answer = js(app, with_args("{ value: 3 }"));
             EXPECT_TRUE(answer.contains("failure")) << answer.dump();
         }});
    EXPECT_TRUE(calls.empty()) << "the command never ran";
}

}  // namespace
}  // namespace shell_gtk_test
