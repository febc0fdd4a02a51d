// Permission requests of pages in the real program: the server's pages get the window's
// question, and the answer holds for the run; frames of other origins, and the requests the
// window never asks about, are refused without one.
#include "fixture.h"

#include "lib/app_state.h"

namespace start_screen_test {
namespace {

// Starts a request in the page and leaves it pending; window.asked holds its outcome once it
// has one: "granted", or the name of the error it failed with. The request starts after the
// script has answered: some keep the page waiting for the window's question.
void ask(const AppHandle& app, std::string_view request) {
    const Json started = js(app, "window.asked = null;\nconst request = () => " + std::string(request) + R"js(;
        setTimeout(() => request().then(() => { window.asked = "granted"; },
                                        (e) => { window.asked = e.name || String(e); }), 50);
        return true;)js");
    ASSERT_EQ(started, Json(true)) << started.dump();
}

Json outcome(const AppHandle& app) { return js(app, "return window.asked;"); }

bool wait_for_outcome(const AppHandle& app) {
    return poll_until([&] { return !outcome(app).is_null(); }, 10s);
}

std::optional<std::string> wait_for_prompt(const AppHandle& app) {
    std::optional<std::string> shown;
    poll_until([&] { return (shown = gt::permission_prompt(app, "main")).has_value(); }, 10s);
    return shown;
}

constexpr std::string_view microphone = "navigator.mediaDevices.getUserMedia({audio: true})";
constexpr std::string_view camera = "navigator.mediaDevices.getUserMedia({video: true})";
constexpr std::string_view camera_and_microphone = "navigator.mediaDevices.getUserMedia({audio: true, video: true})";
constexpr std::string_view location = R"js(new Promise((ok, fail) => navigator.geolocation.getCurrentPosition(ok,
    (e) => e.code === 1 ? fail({name: "PermissionDenied"}) : ok())))js";

class PagePermissionsTest : public StartScreenTest {
protected:
    // Runs the body on a page of the server, with stand-in cameras and microphones.
    void on_server_page(const std::function<void(AppHandle&, TestServer&)>& body) {
        TestServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        EXPECT_EQ(run_on_server(server, [&](AppHandle& app) {
            ASSERT_TRUE(gt::use_stand_in_capture_devices(app, "main"));
            body(app, server);
        }), 0);
    }
};

TEST_F(PagePermissionsTest, TheServersPageIsAskedAndTheAnswerHoldsForItsOrigin) {
    on_server_page([](AppHandle& app, TestServer& server) {
        const std::string host = "127.0.0.1:" + std::to_string(server.port());

        // What the page can learn before it asks, and after.
        const std::string states = R"js(return Promise.all(["microphone", "camera", "geolocation"].map(
            async (name) => (await navigator.permissions.query({name})).state));)js";
        EXPECT_EQ(js(app, states), Json::array({"prompt", "prompt", "prompt"}));

        const auto view = gt::web_view_allocation(app, "main");
        ask(app, microphone);
        EXPECT_EQ(wait_for_prompt(app), host + " wants to use your microphone.");
        EXPECT_EQ(outcome(app), Json(nullptr)) << "the request waits for the answer";
        // The question lies over the page: the page neither moves nor changes its size.
        EXPECT_FALSE(poll_until([&] {
            const auto asking = gt::web_view_allocation(app, "main");
            return asking->y != view->y || asking->height != view->height;
        }, 2s)) << "the page moved";
        ASSERT_TRUE(gt::answer_permission_prompt(app, "main", true));
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_EQ(outcome(app), Json("granted"));
        EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt);

        ask(app, camera);
        EXPECT_EQ(wait_for_prompt(app), host + " wants to use your camera.");
        ASSERT_TRUE(gt::answer_permission_prompt(app, "main", false));
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_EQ(outcome(app), Json("NotAllowedError"));

        EXPECT_EQ(js(app, states), Json::array({"granted", "denied", "prompt"}));

        // Another page of the same origin: both answers hold, without a question.
        js(app, "location.href = '/page/other'; return true;");
        ASSERT_TRUE(wait_for_address(app, server.url("/page/other")));
        for (std::string_view request : {microphone, camera, camera_and_microphone}) {
            ask(app, request);
            ASSERT_TRUE(wait_for_outcome(app)) << request;
            EXPECT_EQ(outcome(app), Json(request == microphone ? "granted" : "NotAllowedError")) << request;
            EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt) << request;
        }

        // Reading the clipboard (the page waits for the answer), and the location: questions of
        // their own.
        ask(app, "navigator.clipboard.readText()");
        EXPECT_EQ(wait_for_prompt(app), host + " wants to read your clipboard.");
        ASSERT_TRUE(gt::answer_permission_prompt(app, "main", true));
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_EQ(outcome(app), Json("granted"));

        ask(app, location);
        EXPECT_EQ(wait_for_prompt(app), host + " wants to know your location.");
        ASSERT_TRUE(gt::answer_permission_prompt(app, "main", false));
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_EQ(outcome(app), Json("PermissionDenied"));
    });
}

// A frame of another origin inside the server's page can't ask, and nobody is asked for it;
// the page itself still can.
TEST_F(PagePermissionsTest, AFrameOfAnotherOriginIsRefusedWithoutAQuestion) {
    TestServer outside;
    ASSERT_TRUE(outside.ok()) << outside.error();
    on_server_page([&](AppHandle& app, TestServer& server) {
        for (std::string_view what : {"microphone", "camera", "location"}) {
            const std::string frame = outside.url("/framed-ask?what=" + std::string(what));
            const std::string page = "/frame?src=" + query_value(frame);
            js(app, "location.href = " + Json(page).dump() + "; return true;");
            ASSERT_TRUE(wait_for_address(app, server.url(page))) << window_address(app);
            ASSERT_TRUE(poll_until([&] {
                return js(app, "return window.frameMessages ? window.frameMessages.length : 0;") == Json(1);
            }, 10s)) << what;
            const Json message = js(app, "return window.frameMessages[0];");
            EXPECT_EQ(message["asked"], Json(what));
            EXPECT_NE(message["outcome"], Json("granted")) << what << ": " << message.dump();
            EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt) << what;
        }
        ask(app, microphone);
        EXPECT_EQ(wait_for_prompt(app), "127.0.0.1:" + std::to_string(server.port()) + " wants to use your microphone.");
        ASSERT_TRUE(gt::answer_permission_prompt(app, "main", true));
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_EQ(outcome(app), Json("granted"));
    });
}

// A stand-in of an outside site: 127.0.0.2 is no loopback name for the program, so neither its
// server nor its server's API host.
struct OutsideSite {
    TestServer server{{"--host", "127.0.0.2"}};
    std::string url(std::string_view path) const {
        return "http://127.0.0.2:" + std::to_string(server.port()) + std::string(path);
    }
};

// The server's page with a frame of `frame_origin` at its top left that reads the clipboard on
// each click in it and posts {clicked: n, outcome} to the page. Waits until it has loaded.
void show_clipboard_frame(const AppHandle& app, const TestServer& server, const std::string& frame_url) {
    const std::string script = R"js(let clicks = 0;
        document.body.style.margin = '0';
        document.body.style.height = '100vh';
        document.addEventListener('click', () => {
            const n = ++clicks;
            navigator.clipboard.readText().then(() => parent.postMessage({clicked: n, outcome: 'granted'}, '*'),
                (e) => parent.postMessage({clicked: n, outcome: e.name || String(e)}, '*'));
        });)js";
    const std::string page =
        "/frame?src=" + query_value(frame_url + "/framed/clipboard?js=" + query_value(script));
    js(app, "location.href = " + Json(page).dump() + "; return true;");
    ASSERT_TRUE(wait_for_address(app, server.url(page))) << window_address(app);
    ASSERT_TRUE(poll_until([&] { return js(app, "return window.frameMessages ? window.frameMessages.length : 0;") == Json(1); }, 10s));
    ASSERT_EQ(js(app, "const f = document.getElementById('frame').getBoundingClientRect(); return f.width > 100;"), Json(true));
}

// Clicks inside the frame (the user's own click) and answers what its clipboard read got.
Json click_in_frame_and_read(const AppHandle& app, int n) {
    EXPECT_TRUE(gt::click(app, "main", 60, 40));
    Json outcome;
    poll_until([&] {
        outcome = js(app, "const m = window.frameMessages.find((m) => m.clicked === " + std::to_string(n) +
                              "); return m ? m.outcome : null;");
        return !outcome.is_null() || gt::permission_prompt(app, "main").has_value();
    }, 10s);
    return outcome;
}

// A clipboard read needs the user's act in the document that reads: a frame the user clicked
// asks as itself, so an outside site's frame gets neither the server's answer nor a question in
// the server's name; a frame of the server's API host is asked about in its own name.
TEST_F(PagePermissionsTest, AFramesClipboardReadIsJudgedByTheFramesOwnOrigin) {
    OutsideSite outside;
    ASSERT_TRUE(outside.server.ok()) << outside.server.error();
    TestServer api;
    ASSERT_TRUE(api.ok()) << api.error();
    on_server_page([&](AppHandle& app, TestServer& server) {
        const std::string server_host = "127.0.0.1:" + std::to_string(server.port());
        show_clipboard_frame(app, server, outside.url(""));
        if (HasFatalFailure()) return;
        EXPECT_EQ(click_in_frame_and_read(app, 1), Json("NotAllowedError"));
        EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt) << "asked for the outside frame";
        if (gt::permission_prompt(app, "main")) gt::answer_permission_prompt(app, "main", false);

        // The server's page itself is asked, and allowed.
        js(app, "location.href = '/page/a'; return true;");
        ASSERT_TRUE(wait_for_address(app, server.url("/page/a")));
        ask(app, "navigator.clipboard.readText()");
        EXPECT_EQ(wait_for_prompt(app), server_host + " wants to read your clipboard.");
        ASSERT_TRUE(gt::answer_permission_prompt(app, "main", true));
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_EQ(outcome(app), Json("granted"));

        // Its answer is not the outside frame's.
        show_clipboard_frame(app, server, outside.url(""));
        if (HasFatalFailure()) return;
        EXPECT_EQ(click_in_frame_and_read(app, 1), Json("NotAllowedError"));
        EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt);
        if (gt::permission_prompt(app, "main")) gt::answer_permission_prompt(app, "main", false);

        // A frame of the API host (any loopback name, for a server on this machine) is asked
        // about by its own name, and its answer is its own.
        const std::string api_origin = "http://localhost:" + std::to_string(api.port());
        show_clipboard_frame(app, server, api_origin);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(gt::click(app, "main", 60, 40));
        EXPECT_EQ(wait_for_prompt(app), "localhost:" + std::to_string(api.port()) + " wants to read your clipboard.");
        ASSERT_TRUE(gt::answer_permission_prompt(app, "main", false));
        ASSERT_TRUE(poll_until([&] { return js(app, "return window.frameMessages.length;") == Json(2); }, 10s));
        EXPECT_EQ(js(app, "return window.frameMessages[1].outcome;"), Json("NotAllowedError"));

        // The user's click in the page itself, beside the frame: the server's answer holds.
        js(app, R"js(window.asked = null;
            document.addEventListener('click', () => navigator.clipboard.readText().then(
                () => { window.asked = 'granted'; }, (e) => { window.asked = e.name; }));
            return true;)js");
        EXPECT_TRUE(gt::click(app, "main", 500, 300));
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_EQ(outcome(app), Json("granted")) << "the frame's answer replaced the server's";
        EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt);
    });
}

// While an outside page the window shows (a sign-in host's) is redirected back to the server,
// the web view's address is already the server's; the page is still the outside one, and asks
// as itself: refused without a question, whatever the server was granted.
TEST_F(PagePermissionsTest, AnOutsidePageAsksAsItselfWhileARedirectTakesItToTheServer) {
    OutsideSite outside;
    ASSERT_TRUE(outside.server.ok()) << outside.server.error();
    on_server_page([&](AppHandle& app, TestServer& server) {
        const std::string server_host = "127.0.0.1:" + std::to_string(server.port());
        auto sign_in = shell::url::Url::parse(outside.url("/page/sign-in"));
        ASSERT_TRUE(sign_in);
        const auto outside_page_asks_while_redirected = [&] {
            // The program lets the window show the outside page, as it does a sign-in host's.
            tovenmark::set_expected_navigation(app.state<tovenmark::AppState>(), *sign_in);
            ASSERT_TRUE(app.get_window("main")->navigate(*sign_in));
            ASSERT_TRUE(wait_for_address(app, sign_in->href())) << window_address(app);
            // Back to the server, whose answer never comes: the load stays under way.
            forget_requests(server);
            js(app, "location.href = '/redirect?to=' + encodeURIComponent(" + Json(server.url("/never")).dump() +
                        "); return true;");
            ASSERT_TRUE(poll_until([&] { return requests_of(server) == std::vector<std::string>{"/never"}; }, 10s));
            ASSERT_EQ(window_address(app), server.url("/never")) << "the web view's address is the server's";

            ask(app, "navigator.clipboard.readText()");
            ASSERT_TRUE(poll_until([&] { return !outcome(app).is_null() || gt::permission_prompt(app, "main").has_value(); },
                                   10s));
            EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt) << "asked in the server's name";
            if (gt::permission_prompt(app, "main")) {
                gt::answer_permission_prompt(app, "main", false);
                wait_for_outcome(app);
            }
            EXPECT_EQ(outcome(app), Json("NotAllowedError"));
            EXPECT_EQ(js(app, "return location.href;"), Json(sign_in->href())) << "another page asked";
        };

        // Before the server has an answer, and after it was allowed.
        outside_page_asks_while_redirected();
        if (HasFatalFailure()) return;
        auto page = shell::url::Url::parse(server.url("/page/a"));
        ASSERT_TRUE(page);
        ASSERT_TRUE(app.get_window("main")->navigate(*page));
        ASSERT_TRUE(wait_for_address(app, page->href()));
        ask(app, "navigator.clipboard.readText()");
        EXPECT_EQ(wait_for_prompt(app), server_host + " wants to read your clipboard.");
        ASSERT_TRUE(gt::answer_permission_prompt(app, "main", true));
        ASSERT_TRUE(wait_for_outcome(app));
        ASSERT_EQ(outcome(app), Json("granted"));
        outside_page_asks_while_redirected();
    });
}

// Pointer lock, the names of the devices and protected media are never asked about.
TEST_F(PagePermissionsTest, WhatTheWindowNeverAsksAboutIsRefused) {
    on_server_page([](AppHandle& app, TestServer&) {
        ask(app, R"js(new Promise((ok, fail) => {
            document.addEventListener("pointerlockchange", () => ok(), {once: true});
            document.addEventListener("pointerlockerror", () => fail({name: "PointerLockError"}), {once: true});
            document.body.requestPointerLock();
        }))js");
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_EQ(outcome(app), Json("PointerLockError"));

        ask(app, R"js(navigator.mediaDevices.enumerateDevices().then((devices) =>
            devices.some((device) => device.label !== "") ? "named" : Promise.reject({name: "Unnamed"})))js");
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_EQ(outcome(app), Json("Unnamed"));

        // (Where the engine has no protected media at all, that is a refusal too.)
        ask(app, R"js(navigator.requestMediaKeySystemAccess ? navigator.requestMediaKeySystemAccess("org.w3.clearkey",
            [{initDataTypes: ["cenc"], videoCapabilities: [{contentType: 'video/mp4; codecs="avc1.42E01E"'}]}])
            : Promise.reject({name: "NotSupportedError"}))js");
        ASSERT_TRUE(wait_for_outcome(app));
        EXPECT_NE(outcome(app), Json("granted"));
        EXPECT_EQ(gt::permission_prompt(app, "main"), std::nullopt);
    });
}

}  // namespace
}  // namespace start_screen_test
