// The WebView2 engine's own decisions: which requests it answers itself and with what, how a
// top-level load's end and a page's requests read for the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview2/mapping.h"

namespace {

namespace wv = shell::win32::webview2;
using Host = wv::InterceptedRequest::Host;

TEST(WebView2Requests, OnlyTheTwoHostsOnPlainHttpAreIntercepted) {
    struct Case {
        const char* uri;
        Host host;
        const char* path;
    };
    const Case cases[] = {
        {"http://app.localhost/index.html", Host::Builtin, "/index.html"},
        {"http://app.localhost/", Host::Builtin, "/"},
        {"http://app.localhost/a%20b.css?v=1#top", Host::Builtin, "/a b.css"},
        {"http://APP.localhost:80/x.js", Host::Builtin, "/x.js"},  // the default port is no port
        {"http://ipc.localhost/window%3Aset_badge_count", Host::Command, "window:set_badge_count"},
        {"http://ipc.localhost/get_settings?ignored", Host::Command, "get_settings"},
        {"http://ipc.localhost/", Host::Command, ""},
        {"https://app.localhost/index.html", Host::Elsewhere, ""},
        {"http://app.localhost:8080/index.html", Host::Elsewhere, ""},
        {"http://user@app.localhost/index.html", Host::Elsewhere, ""},
        {"http://app.localhost.example.com/index.html", Host::Elsewhere, ""},
        {"http://example.com/ipc.localhost/x", Host::Elsewhere, ""},
        {"http://localhost/index.html", Host::Elsewhere, ""},
        {"not an address", Host::Elsewhere, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const wv::InterceptedRequest request = wv::classify_request(c.uri);
        EXPECT_EQ(request.host, c.host);
        if (c.host != Host::Elsewhere) {
            EXPECT_EQ(request.path, c.path);
        }
    }
}

TEST(WebView2Requests, PercentDecodingLeavesBrokenEscapesAsTheyAre) {
    const std::pair<std::string, std::string> cases[] = {
        {"%41%62", "Ab"},         {"a%2Fb", "a/b"},   {"%E2%82%AC", "\xE2\x82\xAC"},
        {"%zz", "%zz"},           {"%4", "%4"},       {"100%", "100%"},
        {"%%41", "%A"},           {"plain", "plain"}, {"%00", std::string("\0", 1)},
    };
    for (const auto& [text, decoded] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(wv::percent_decoded(text), decoded);
    }
}

TEST(WebView2Responses, ABuiltinFileCarriesItsTypeThePolicyAndNoSniffing) {
    const wv::WebResponse page = wv::builtin_response({200, "text/html", "<p>hi</p>", "default-src 'self'"});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.reason, "OK");
    EXPECT_EQ(page.body, "<p>hi</p>");
    EXPECT_EQ(page.headers,
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Security-Policy: default-src 'self'\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Cache-Control: no-store");

    // Not text: no character set; a missing file keeps the policy on its answer.
    const wv::WebResponse picture = wv::builtin_response({200, "image/png", "\x89PNG", ""});
    EXPECT_EQ(picture.headers, "Content-Type: image/png\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store");
    const wv::WebResponse missing = wv::builtin_response({404, "text/plain; charset=utf-8", "Not found", "default-src 'none'"});
    EXPECT_EQ(missing.reason, "Not Found");
    EXPECT_NE(missing.headers.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(missing.headers.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
}

TEST(WebView2Responses, ACommandsAnswerIsPassedOnWithItsHeadersAndNothingMore) {
    shell::detail::IpcResponse answer;
    answer.status = 200;
    answer.content_type = "application/json";
    answer.body = R"({"ok":true})";
    answer.headers = {{"Access-Control-Allow-Origin", "https://tovenmark.example"}, {"Vary", "Origin"}};
    const wv::WebResponse response = wv::command_response(answer);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, answer.body);
    EXPECT_EQ(response.headers,
              "Content-Type: application/json\r\nAccess-Control-Allow-Origin: https://tovenmark.example\r\nVary: Origin");

    // A preflight's answer has no body and so no type; headers that would break the block
    // (a line break, a NUL, a colon in the name, no name) are left out.
    shell::detail::IpcResponse preflight;
    preflight.status = 204;
    preflight.headers = {{"Vary", "Origin\r\nSet-Cookie: taken=1"},
                         {"X-Split", std::string("a\0b", 3)},
                         {"Bad:Name", "v"},
                         {"", "nameless"},
                         {"Access-Control-Allow-Methods", "POST"}};
    const wv::WebResponse empty = wv::command_response(preflight);
    EXPECT_EQ(empty.reason, "No Content");
    EXPECT_EQ(empty.headers, "Access-Control-Allow-Methods: POST");

    const wv::WebResponse too_large = wv::text_response(413, "The request is too large.");
    EXPECT_EQ(too_large.headers, "Content-Type: text/plain; charset=utf-8");
    EXPECT_FALSE(too_large.reason.empty());
}

TEST(WebView2Loads, OnlyAServerThatCouldntBeReachedCountsAsNotReached) {
    struct Case {
        bool success;
        COREWEBVIEW2_WEB_ERROR_STATUS status;
        bool response_arrived;
        wv::LoadOutcome outcome;
    };
    using enum wv::LoadOutcome;
    const Case cases[] = {
        {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, true, Reached},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, false, NotReached},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, false, NotReached},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, false, NotReached},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, false, NotReached},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, false, NotReached},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, false, NotReached},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, false, NotReached},
        // A download ends its navigation this way after its response came.
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, true, Reached},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, false, Cancelled},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, true, Cancelled},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, false, Reached},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE, false, Reached},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "success " << c.success << ", status " << c.status << ", response "
                                        << c.response_arrived);
        EXPECT_EQ(wv::load_outcome(c.success, c.status, c.response_arrived), c.outcome);
    }
}

TEST(WebView2Pages, PermissionKindsAndLostProcessesReadAsTheShellsOwn) {
    using Kind = shell::PermissionRequest::Kind;
    const std::pair<COREWEBVIEW2_PERMISSION_KIND, Kind> kinds[] = {
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, Kind::Microphone},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, Kind::Camera},
        {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, Kind::Location},
        {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, Kind::Clipboard},
        {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, Kind::Other},
        {COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES, Kind::Other},
        {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, Kind::Other},
    };
    for (const auto& [kind, expected] : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(wv::permission_kind(kind), expected);
    }

    const std::pair<COREWEBVIEW2_PROCESS_FAILED_KIND, bool> processes[] = {
        {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, true},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true},
        // Busy for now: the engine reports it every few seconds while it lasts.
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, false},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, false},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, false},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, false},
    };
    for (const auto& [kind, lost] : processes) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(wv::page_process_lost(kind), lost);
    }
}

TEST(WebView2Messages, OnlyTheCommandScriptsMessagesAreCommands) {
    struct Case {
        const char* message;
        bool command;
    };
    const Case cases[] = {
        {R"({"id":"a1.1","command":"get_settings","body":"{}"})", true},
        {R"({"id":"a1.2","command":"window:set_badge_count","body":"{\"count\":3}","extra":1})", true},
        {R"({"id":"","command":"get_settings","body":"{}"})", false},
        {R"({"id":1,"command":"get_settings","body":"{}"})", false},
        {R"({"id":"a","command":"get_settings","body":{}})", false},
        {R"({"id":"a","body":"{}"})", false},
        {R"(["id","command","body"])", false},
        {"hello", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(wv::read_command_message(c.message).has_value(), c.command);
    }
    const auto call = wv::read_command_message(R"({"id":"a1.2","command":"window:set_badge_count","body":"{\"count\":3}"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, "a1.2");
    EXPECT_EQ(call->command, "window:set_badge_count");
    EXPECT_EQ(call->body, R"({"count":3})");
    EXPECT_FALSE(wv::read_command_message(R"({"id":")" + std::string(65, 'x') + R"(","command":"c","body":"{}"})"));

    EXPECT_EQ(wv::command_reply("a1.2", {403, "text/plain; charset=utf-8", "refused \"here\"", {}}),
              R"({"shellReply":"a1.2","status":403,"body":"refused \"here\""})");
}

TEST(WebView2Scripts, TheTopFrameGuardKeepsTheScriptWhole) {
    // What the guarded scripts do in a page is checked in JavaScript (top_frame_guard_check.js).
    const std::string script = "window.x = 1; // a comment that ends the script";
    const std::string guarded = wv::top_frame_only(script);
    EXPECT_TRUE(guarded.starts_with("if (window === window.top) {"));
    EXPECT_NE(guarded.find("\n" + script + "\n}"), std::string::npos);
}

}  // namespace
