// Permission requests in the backend: the window's hook is asked with the top-level page's
// address, and what it refuses (or every request, without a hook) is refused with no question.
#include "harness.h"
#include "test_server.h"

namespace shell_gtk_test {
namespace {

using shell::AppHandle;
using shell::PermissionAnswer;
using shell::PermissionRequest;
using Json = nlohmann::json;
using tovenmark::testing::TestServer;

class PermissionTest : public ShellTest {};

// The outcome of a microphone request: "granted" or the error's name.
Json ask_for_microphone(const AppHandle& app) {
    return js(app, R"js(
        try { await navigator.mediaDevices.getUserMedia({audio: true}); return "granted"; }
        catch (e) { return e.name; })js");
}

struct Asked {
    std::vector<std::string> pages;
    std::vector<PermissionRequest::Kind> kinds;
};

TEST_F(PermissionTest, TheHookHearsThePagesAddressAndARefusalAsksNothing) {
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    for (const bool with_hook : {true, false}) {
        SCOPED_TRACE(with_hook ? "a hook that refuses" : "no hook");
        auto asked = std::make_shared<Asked>();
        shell::WindowConfig window = main_window();
        if (with_hook) {
            window.on_permission_request = [asked](const PermissionRequest& request) {
                asked->pages.push_back(request.page.href());
                asked->kinds.push_back(request.kind);
                return PermissionAnswer::Refuse;
            };
        }
        run({.setup = [&](AppHandle& app) -> shell::Result<void> {
                 auto created = app.create_window(window);
                 if (!created) return std::unexpected(created.error());
                 return {};
             },
             .body = [&](AppHandle& app) {
                 ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
                 ASSERT_TRUE(gt::use_stand_in_capture_devices(app, "main"));
                 const int loads = gt::finished_loads(app, "main");
                 ASSERT_TRUE(app.get_window("main")->navigate(*shell::url::Url::parse(server.url("/page/call?x=1"))));
                 ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
                 EXPECT_EQ(ask_for_microphone(app), Json("NotAllowedError"));
                 EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt);
             }});
        if (with_hook) {
            // The engine's own questions about the state (navigator.permissions) come first and
            // name the frame's origin; the request names the page.
            ASSERT_FALSE(asked->pages.empty());
            EXPECT_EQ(asked->pages.back(), server.url("/page/call?x=1"));
            EXPECT_EQ(asked->kinds.back(), PermissionRequest::Kind::Microphone);
            for (std::size_t i = 0; i + 1 < asked->pages.size(); ++i) EXPECT_EQ(asked->pages[i], server.url("/"));
        }
    }
}

}  // namespace
}  // namespace shell_gtk_test
