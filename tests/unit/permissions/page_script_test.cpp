// The global object script in a JavaScript engine, with a stand-in for the web view's fetch that
// hands each request to the command router and lets the page read the answer only when the
// router gave it the header for its origin, as a browser does for a cross-origin request.
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "program_router.h"

namespace permissions_test {
namespace {

constexpr std::string_view browser = R"js(
var window = globalThis;
var pageOrigin = "app://localhost";
var requests = [];
globalThis.Response = class Response {
  constructor(status, body) { this.status = status; this.body = body; }
  get ok() { return this.status >= 200 && this.status < 300; }
  text() { return Promise.resolve(this.body); }
  json() { return new Promise((resolve) => resolve(JSON.parse(this.body))); }
};
globalThis.fetch = function (url, init) {
  requests.push({ url: url, init: init });
  const prefix = "ipc://localhost/";
  if (!url.startsWith(prefix)) return Promise.reject(new TypeError("unsupported URL"));
  const answer = JSON.parse(transport(init.method, decodeURIComponent(url.slice(prefix.length)), pageOrigin, init.body));
  if (answer.allowOrigin !== pageOrigin) return Promise.reject(new TypeError("Load failed"));
  return Promise.resolve(new Response(answer.status, answer.body));
};
function settle(promise) {
  globalThis.outcome = "pending";
  promise.then((value) => { outcome = "resolved " + JSON.stringify(value); },
               (error) => { outcome = "rejected " + typeof error + ": " + error; });
}
)js";

class PageScript : public ::testing::Test {
protected:
    PageScript()
        : context_(jsc_context_new()), router_(program_router([this](AppHandle&, const Invoke& invoke) -> Result<Json> {
              ++program_calls;
              if (invoke.command == "set_server") return std::unexpected("That isn't a web address.");
              return Json::parse(R"({"server":"staging","customUrl":null})");
          })) {
        if (!router_) return;
        router_->add_shell_command("window:set_badge_count", [](AppHandle&, const Invoke& invoke) -> Result<Json> {
            return invoke.args;
        });

        JSCValue* transport = jsc_value_new_function(context_, "transport", G_CALLBACK(&PageScript::transport), this,
                                                     nullptr, G_TYPE_STRING, 4, G_TYPE_STRING, G_TYPE_STRING,
                                                     G_TYPE_STRING, G_TYPE_STRING);
        jsc_context_set_value(context_, "transport", transport);
        g_object_unref(transport);
        run(browser);
        run(shell::detail::shell_page_script());
    }
    ~PageScript() override { g_object_unref(context_); }

    // The web view's side of a request: the router's answer as the fake fetch reads it.
    static char* transport(const char* method, const char* command, const char* origin, const char* body,
                           PageScript* self) {
        IpcRequest request{.method = method ? method : "",
                           .command = command ? command : "",
                           .body = body ? body : "",
                           .window_label = "main",
                           .origin = origin ? origin : ""};
        auto response = self->router_->handle(self->app_, request);
        Json answer = {{"status", response.status}, {"body", response.body}, {"allowOrigin", nullptr}};
        for (const auto& [name, value] : response.headers) {
            if (name == "Access-Control-Allow-Origin") answer["allowOrigin"] = value;
        }
        return g_strdup(answer.dump().c_str());
    }

    // Runs a script and answers its completion value as text; promise jobs have run by then.
    std::string run(std::string_view script) {
        JSCValue* value = jsc_context_evaluate(context_, script.data(), static_cast<gssize>(script.size()));
        if (JSCException* exception = jsc_context_get_exception(context_)) {
            ADD_FAILURE() << "script failed: " << jsc_exception_get_message(exception);
            jsc_context_clear_exception(context_);
        }
        char* text = jsc_value_to_string(value);
        std::string result = text ? text : "";
        g_free(text);
        g_object_unref(value);
        return result;
    }

    std::string outcome_of(std::string_view call) {
        run("settle(" + std::string(call) + ")");
        return run("outcome");
    }

    int program_calls = 0;

private:
    JSCContext* context_;
    AppHandle app_{nullptr};
    std::optional<CommandRouter> router_;
};

TEST_F(PageScript, InvokeSendsOnePostWithTheArgumentsAsText) {
    EXPECT_EQ(outcome_of(R"(__SHELL__.invoke("window:set_badge_count", {count: 2}))"), R"(resolved {"count":2})");
    EXPECT_EQ(run("requests.length"), "1");
    EXPECT_EQ(run("requests[0].url"), "ipc://localhost/window%3Aset_badge_count");
    EXPECT_EQ(run("JSON.stringify([requests[0].init.method, requests[0].init.mode, requests[0].init.headers, "
                  "requests[0].init.body])"),
              R"(["POST","cors",{"Content-Type":"text/plain"},"{\"count\":2}"])");
    // No arguments are an empty object.
    EXPECT_EQ(outcome_of(R"(__SHELL__.invoke("get_settings"))"), R"(resolved {"server":"staging","customUrl":null})");
    EXPECT_EQ(run("requests[1].init.body"), "{}");
}

TEST_F(PageScript, InvokeRejectsWithTheOneFailureText) {
    struct Case {
        std::string_view origin, call, outcome;
    };
    const Case cases[] = {
        {"app://localhost", R"(__SHELL__.invoke("set_server", {server: "custom"}))",
         "rejected string: That isn't a web address."},
        {"app://localhost", R"(__SHELL__.invoke("get_settings", [1]))",
         "rejected string: the arguments of command get_settings must be a JSON object"},
        {"app://localhost", R"(__SHELL__.invoke("notification:notify", {}))",
         "rejected string: command notification:notify is not available in this build"},
        {"app://localhost", R"(__SHELL__.invoke("get_settings", {n: 1n}))",
         "rejected string: the arguments of command get_settings can't be sent: "},
        {"https://app.tovenmark.com", R"(__SHELL__.invoke("get_settings"))",
         "rejected string: command get_settings was refused"},
        {"https://example.com", R"(__SHELL__.invoke("window:set_badge_count", {count: 1}))",
         "rejected string: command window:set_badge_count was refused"},
    };
    for (const auto& test : cases) {
        run("pageOrigin = " + Json(std::string(test.origin)).dump());
        std::string outcome = outcome_of(test.call);
        EXPECT_TRUE(outcome.starts_with(test.outcome)) << test.call << " from " << test.origin << ": " << outcome;
    }
    EXPECT_EQ(program_calls, 1) << "only the allowed set_server ran";
}

TEST_F(PageScript, APageCanNeitherReplaceTheObjectNorWhatItReliesOn) {
    run(R"(
        window.__SHELL__ = { invoke: () => Promise.resolve("fake") };
        try { __SHELL__.invoke = () => Promise.resolve("fake"); } catch (e) {}
        try { Object.defineProperty(window, "__SHELL__", { value: {} }); } catch (e) {}
        delete window.__SHELL__;
        globalThis.fetch = () => Promise.resolve(new Response(200, '"fake"'));
        JSON.stringify = () => '"fake"';
        Promise.prototype.then = function () { throw new Error("the page's then"); };
    )");
    run(shell::detail::shell_page_script());  // a second run leaves the first object in place
    EXPECT_EQ(run("Object.isFrozen(__SHELL__) && Object.isFrozen(__SHELL__.invoke)"), "true");
    EXPECT_EQ(run("Object.getOwnPropertyDescriptor(window, '__SHELL__').writable"), "false");
    EXPECT_EQ(run("Object.getOwnPropertyDescriptor(window, '__SHELL__').configurable"), "false");

    // settle() would go through the page's then too: await the answer instead.
    run(R"(var seen = "pending";
           (async () => { try { seen = await __SHELL__.invoke("window:set_badge_count", {count: 4}); }
                          catch (e) { seen = "rejected: " + e; } })();)");
    EXPECT_EQ(run("typeof seen === 'object' ? seen.count : seen"), "4");
}

}  // namespace
}  // namespace permissions_test
