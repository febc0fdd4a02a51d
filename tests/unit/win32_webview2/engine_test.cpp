// The WebView2 engine on a stand-in of the runtime (fake_runtime.h): how it makes its web
// views, what it hands the window from the runtime's events and what it answers the runtime.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fake_runtime.h"
#include "webview2/mapping.h"
#include "webview2/webview2.h"

namespace {

namespace fake = fake_webview2;
using fake::ComPtr;
using shell::url::Url;
using shell::win32::WebEngine;
using shell::win32::WebView;
using shell::win32::WebViewEvents;
using shell::win32::WebViewSetup;

Url address(const std::string& text) { return *Url::parse(text); }

// The developer tools are there in a debug build only.
#ifdef NDEBUG
constexpr BOOL kDevTools = FALSE;
#else
constexpr BOOL kDevTools = TRUE;
#endif

std::filesystem::path this_program() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::filesystem::path(std::wstring(path, length));
}

// What the web view told its window, and what the window answers.
struct Window {
    int created = 0;
    std::vector<std::string> failures;
    std::vector<std::tuple<std::string, bool, bool>> starting;
    bool allow = true;
    std::vector<std::pair<std::string, bool>> new_windows;
    std::vector<std::pair<shell::PermissionRequest::Kind, std::string>> permissions;
    shell::PermissionAnswer permission_answer = shell::PermissionAnswer::Refuse;
    std::vector<std::string> responses;
    std::vector<std::pair<std::string, bool>> completed;
    int process_failures = 0;
    std::vector<std::string> titles;
    std::vector<std::string> builtin_paths;
    std::vector<shell::detail::IpcRequest> commands;
    // Set: commands are answered at once with it; unset: their replies are kept.
    std::optional<shell::detail::IpcResponse> answer_at_once;
    std::vector<std::function<void(shell::detail::IpcResponse)>> replies;

    WebViewEvents events() {
        WebViewEvents e;
        e.created = [this] { ++created; };
        e.creation_failed = [this](std::string message) { failures.push_back(std::move(message)); };
        e.navigation_starting = [this](const Url& target, bool user, bool redirect) {
            starting.emplace_back(target.href(), user, redirect);
            return allow;
        };
        e.new_window_requested = [this](const Url& target, bool user) { new_windows.emplace_back(target.href(), user); };
        e.permission_requested = [this](const shell::PermissionRequest& request) {
            permissions.emplace_back(request.kind, request.page.href());
            return permission_answer;
        };
        e.response_started = [this](const Url& at) { responses.push_back(at.href()); };
        e.navigation_completed = [this](const Url& at, bool reached) { completed.emplace_back(at.href(), reached); };
        e.process_failed = [this] { ++process_failures; };
        e.title_changed = [this](std::string title) { titles.push_back(std::move(title)); };
        e.builtin_requested = [this](const shell::win32::BuiltinRequest& request) {
            builtin_paths.push_back(request.path);
            return shell::AssetResponse{200, "text/html", "<p>start</p>", "default-src 'self'"};
        };
        e.command = [this](shell::detail::IpcRequest request, std::function<void(shell::detail::IpcResponse)> reply) {
            commands.push_back(std::move(request));
            if (answer_at_once) {
                reply(*answer_at_once);
            } else {
                replies.push_back(std::move(reply));
            }
        };
        return e;
    }
};

class WebView2EngineTest : public testing::Test {
protected:
    void SetUp() override { fake::runtime() = {}; }
    void TearDown() override { fake::runtime() = {}; }

    std::unique_ptr<WebEngine> make_engine() {
        auto made = shell::win32::webview2_engine_from(this_program())(L"C:\\profile\\WebView2");
        EXPECT_TRUE(made) << (made ? "" : made.error().text());
        return made ? std::move(*made) : nullptr;
    }

    // A web view whose runtime objects are all made and whose scripts are in place.
    struct Ready {
        std::unique_ptr<WebView> view;
        ComPtr<fake::Environment> environment;
        ComPtr<fake::Controller> controller;
        fake::WebView* webview() const { return controller->webview.get(); }
    };
    Ready make_ready(WebEngine& engine, Window& window, std::vector<std::string> scripts = {}) {
        Ready ready;
        ready.view = engine.create(WebViewSetup{nullptr, std::move(scripts)}, window.events());
        ready.environment = fake::runtime().finish_environment();
        if (!ready.environment) ADD_FAILURE() << "no environment was asked for";
        ready.controller = ready.environment->finish_controller();
        ready.webview()->finish_scripts();
        return ready;
    }

    // Runs what the engine left for the message loop.
    static void pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }

    // Raises NavigationStarting as the runtime does: answers whether the load goes on.
    static bool start(fake::WebView* webview, const std::string& uri, UINT64 id, bool user = false, bool redirect = false) {
        auto args = fake::make<fake::NavigationStartingArgs>();
        args->uri = uri;
        args->id = id;
        args->user = user;
        args->redirect = redirect;
        webview->NavigationStarting.raise(webview, args.get());
        return !args->cancel;
    }
    static void content_loading(fake::WebView* webview, UINT64 id, bool error_page = false) {
        auto args = fake::make<fake::ContentLoadingArgs>();
        args->id = id;
        args->error_page = error_page;
        webview->ContentLoading.raise(webview, args.get());
    }
    static void complete(fake::WebView* webview, UINT64 id, bool success,
                         COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
                         int http_status = 0) {
        auto args = fake::make<fake::NavigationCompletedArgs>();
        args->http_status = http_status;
        args->id = id;
        args->success = success;
        args->status = status;
        webview->NavigationCompleted.raise(webview, args.get());
    }
    static ComPtr<fake::WebResourceRequestedArgs> request(fake::WebView* webview, const std::string& uri,
                                                          const std::string& method = "GET",
                                                          std::optional<std::string> body = std::nullopt,
                                                          std::optional<std::string> origin = std::nullopt) {
        auto args = fake::make<fake::WebResourceRequestedArgs>();
        args->request->uri = uri;
        args->request->method = method;
        args->request->body = std::move(body);
        if (origin) args->request->header_values->values["origin"] = *origin;
        webview->WebResourceRequested.raise(webview, args.get());
        return args;
    }
};

TEST_F(WebView2EngineTest, AWebViewIsMadeInTheOneEnvironmentAndItsLastWaitingLoadGoesFirst) {
    auto engine = make_engine();
    ASSERT_TRUE(engine);
    ASSERT_EQ(fake::runtime().data_folders, std::vector<std::wstring>{L"C:\\profile\\WebView2"});

    Window window;
    auto view = engine->create(WebViewSetup{nullptr, {"window.first = 1;", "window.second = 2;"}}, window.events());
    view->navigate(address("https://tovenmark.example/old"));
    view->navigate(address("https://tovenmark.example/inbox"));
    view->set_bounds(RECT{0, 0, 640, 480});
    view->focus();
    view->execute_script("window.early = true;");
    EXPECT_EQ(view->current_url()->href(), "https://tovenmark.example/inbox") << "the address about to show";

    auto environment = fake::runtime().finish_environment();
    auto controller = environment->finish_controller();
    ASSERT_TRUE(controller);
    fake::WebView* webview = controller->webview.get();
    EXPECT_EQ(webview->scripts, (std::vector<std::string>{shell::win32::webview2::top_frame_only("window.first = 1;"),
                                                          shell::win32::webview2::top_frame_only("window.second = 2;")}));
    EXPECT_EQ(webview->filters, (std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>>{
                                    {"http://app.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL},
                                    {"http://ipc.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL}}));
    EXPECT_EQ(webview->FrameNavigationStarting.size(), 0u) << "the loads of frames are never the hook's";
    const std::map<std::string, BOOL> settings = {
        {"AreDefaultContextMenusEnabled", TRUE}, {"AreDefaultScriptDialogsEnabled", TRUE},
        {"AreDevToolsEnabled", kDevTools},       {"AreHostObjectsAllowed", FALSE},
        {"IsScriptEnabled", TRUE},               {"IsStatusBarEnabled", FALSE},
        {"IsWebMessageEnabled", FALSE},          {"IsZoomControlEnabled", TRUE},
    };
    EXPECT_EQ(webview->settings->values, settings);
    EXPECT_EQ(controller->bounds.right, 640);
    EXPECT_EQ(controller->bounds.bottom, 480);
    EXPECT_TRUE(controller->visible);
    EXPECT_TRUE(webview->navigations.empty()) << "no load before the document scripts are in place";
    EXPECT_EQ(window.created, 0);

    webview->finish_scripts();
    EXPECT_EQ(webview->navigations, std::vector<std::string>{"https://tovenmark.example/inbox"});
    EXPECT_EQ(window.created, 1);
    EXPECT_EQ(controller->focused, 1);
    EXPECT_TRUE(webview->executed.empty()) << "a script before there was a page runs nowhere";
    view->execute_script("window.late = true;");
    EXPECT_EQ(webview->executed, std::vector<std::string>{"window.late = true;"});

    // A second web view shares the environment.
    Window other;
    auto second = engine->create(WebViewSetup{}, other.events());
    EXPECT_EQ(fake::runtime().data_folders.size(), 1u);
    EXPECT_EQ(environment->controllers_waiting.size(), 1u);
    environment->finish_controller();
    EXPECT_EQ(other.created, 1) << "no scripts: ready at once";
}

TEST_F(WebView2EngineTest, TheShellsOwnLoadPassesTheHookAndEveryOtherTopLevelLoadIsAsked) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();

    ready.view->navigate(address("https://tovenmark.example/"));
    EXPECT_EQ(ready.view->current_url()->href(), "https://tovenmark.example/");
    EXPECT_TRUE(start(webview, "https://tovenmark.example/", 1));
    EXPECT_TRUE(window.starting.empty()) << "navigate() asked the hook already";
    webview->source = "https://tovenmark.example/";

    EXPECT_TRUE(start(webview, "https://tovenmark.example/signin", 1, false, true));
    EXPECT_TRUE(start(webview, "https://tovenmark.example/", 2, true, false)) << "the same address again, by a click";
    window.allow = false;
    EXPECT_FALSE(start(webview, "https://elsewhere.example/", 3, true, false)) << "refused: cancelled";
    EXPECT_FALSE(start(webview, "not an address", 4)) << "what isn't an address never loads";
    EXPECT_EQ(ready.view->current_url()->href(), "https://tovenmark.example/") << "what the web view shows";
    EXPECT_EQ(window.starting, (std::vector<std::tuple<std::string, bool, bool>>{
                                   {"https://tovenmark.example/signin", false, true},
                                   {"https://tovenmark.example/", true, false},
                                   {"https://elsewhere.example/", true, false}}));
}

TEST_F(WebView2EngineTest, ALoadsEndSaysWhetherItsServerWasReached) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();

    start(webview, "https://tovenmark.example/a", 1);
    content_loading(webview, 1);
    complete(webview, 1, true);

    start(webview, "https://tovenmark.example/b", 2);
    complete(webview, 2, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
    content_loading(webview, 2, true);  // the engine's error page is no response

    start(webview, "https://tovenmark.example/c", 3);
    complete(webview, 3, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);

    // A download: its response arrives, no document loads, and the navigation ends aborted.
    start(webview, "https://tovenmark.example/report.pdf", 4);
    auto received = fake::make<fake::ResponseReceivedArgs>();
    received->request->uri = "https://tovenmark.example/report.pdf";
    webview->WebResourceResponseReceived.raise(webview, received.get());
    complete(webview, 4, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);

    // The response of something else the page loads says nothing of the navigation's server.
    start(webview, "https://tovenmark.example/f", 6);
    received->request->uri = "https://cdn.example/script.js";
    webview->WebResourceResponseReceived.raise(webview, received.get());
    complete(webview, 6, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET);

    // A load that another one replaced ends without a word, whatever its end.
    start(webview, "https://tovenmark.example/replaced", 8);
    start(webview, "https://tovenmark.example/h", 9, true);
    complete(webview, 8, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    complete(webview, 9, true);

    // A status from the server means it was reached, however the load ended.
    start(webview, "https://tovenmark.example/g", 7);
    complete(webview, 7, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 200);

    // A load the window stops (its server didn't answer in time) ends without a word too.
    start(webview, "https://tovenmark.example/slow", 10);
    ready.view->stop();
    EXPECT_EQ(webview->stopped, 1);
    complete(webview, 10, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);

    start(webview, "https://tovenmark.example/d", 5);
    start(webview, "https://tovenmark.example/e", 5, false, true);
    complete(webview, 5, false, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT);

    EXPECT_EQ(window.responses, std::vector<std::string>{"https://tovenmark.example/a"});
    EXPECT_EQ(window.completed, (std::vector<std::pair<std::string, bool>>{
                                    {"https://tovenmark.example/a", true},
                                    {"https://tovenmark.example/b", false},
                                    {"https://tovenmark.example/report.pdf", true},
                                    {"https://tovenmark.example/f", false},
                                    {"https://tovenmark.example/h", true},
                                    {"https://tovenmark.example/g", true},
                                    {"https://tovenmark.example/e", false}}))
        << "a cancelled load isn't reported; a redirect's end is its last address's";
}

TEST_F(WebView2EngineTest, NewWindowsNeverOpenAndPermissionsFollowTheWindowsAnswer) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();
    webview->source = "https://tovenmark.example/call";

    auto popup = fake::make<fake::NewWindowArgs>();
    popup->uri = "https://docs.example/help";
    popup->user = TRUE;
    webview->NewWindowRequested.raise(webview, popup.get());
    EXPECT_TRUE(popup->handled);
    EXPECT_EQ(window.new_windows, (std::vector<std::pair<std::string, bool>>{{"https://docs.example/help", true}}));

    using Kind = shell::PermissionRequest::Kind;
    struct Case {
        COREWEBVIEW2_PERMISSION_KIND kind;
        shell::PermissionAnswer answer;
        COREWEBVIEW2_PERMISSION_STATE state;
    };
    const Case cases[] = {
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, shell::PermissionAnswer::AskUser, COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, shell::PermissionAnswer::Refuse, COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, shell::PermissionAnswer::Refuse, COREWEBVIEW2_PERMISSION_STATE_DENY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        window.permission_answer = c.answer;
        auto args = fake::make<fake::PermissionArgs>();
        args->kind = c.kind;
        args->uri = "https://frame.example/";
        webview->PermissionRequested.raise(webview, args.get());
        EXPECT_EQ(args->state, c.state);
        EXPECT_EQ(args->saved_in_profile, c.state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT)
            << "a refusal is never kept in the profile";
    }
    EXPECT_EQ(window.permissions, (std::vector<std::pair<Kind, std::string>>{
                                      {Kind::Camera, "https://tovenmark.example/call"},
                                      {Kind::Microphone, "https://tovenmark.example/call"},
                                      {Kind::Location, "https://tovenmark.example/call"}}))
        << "the page that asks is the top-level page";
}

TEST_F(WebView2EngineTest, BuiltinFilesAndCommandsAreAnsweredInTheEngine) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();

    auto page = request(webview, "http://app.localhost/index.html?from=start");
    EXPECT_EQ(window.builtin_paths, std::vector<std::string>{"/index.html"});
    ASSERT_TRUE(page->response);
    EXPECT_EQ(page->response->status, 200);
    EXPECT_EQ(page->response->body, "<p>start</p>");
    EXPECT_EQ(page->response->headers, shell::win32::webview2::builtin_response(
                                           {200, "text/html", "<p>start</p>", "default-src 'self'"}).headers);

    auto outside = request(webview, "http://app.localhost:8080/index.html");
    EXPECT_FALSE(outside->response) << "another port is not the built-in host: left to the network";

    // A command answered at once: the response inside the handler, no deferral.
    shell::detail::IpcResponse ok{200, "application/json", R"({"count":1})", {{"Vary", "Origin"}}};
    window.answer_at_once = ok;
    auto at_once = request(webview, "http://ipc.localhost/window%3Aset_badge_count", "POST", R"({"count":1})",
                           "https://tovenmark.example");
    ASSERT_EQ(window.commands.size(), 1u);
    EXPECT_EQ(window.commands[0].method, "POST");
    EXPECT_EQ(window.commands[0].command, "window:set_badge_count");
    EXPECT_EQ(window.commands[0].body, R"({"count":1})");
    EXPECT_EQ(window.commands[0].origin, "https://tovenmark.example");
    ASSERT_TRUE(at_once->response);
    EXPECT_EQ(at_once->response->status, 200);
    EXPECT_EQ(at_once->response->body, R"({"count":1})");
    EXPECT_EQ(at_once->response->headers, "Content-Type: application/json\r\nVary: Origin");
    EXPECT_FALSE(at_once->deferral);

    // A command answered later waits on its deferral; a second reply changes nothing.
    window.answer_at_once.reset();
    auto later = request(webview, "http://ipc.localhost/settings", "POST", "{}");
    EXPECT_EQ(window.commands.back().origin, "") << "no Origin header";
    EXPECT_FALSE(later->response);
    ASSERT_TRUE(later->deferral);
    EXPECT_EQ(later->deferral->completed, 0);
    ASSERT_EQ(window.replies.size(), 1u);
    window.replies[0](shell::detail::IpcResponse{403, "text/plain; charset=utf-8", "refused", {}});
    window.replies[0](ok);
    ASSERT_TRUE(later->response);
    EXPECT_EQ(later->response->status, 403);
    EXPECT_EQ(later->response->reason, "Forbidden");
    EXPECT_EQ(later->deferral->completed, 1);

    // A reply from another thread is carried to the main thread's message loop.
    auto elsewhere = request(webview, "http://ipc.localhost/settings", "POST", "{}");
    std::thread([reply = window.replies.back(), ok] { reply(ok); }).join();
    EXPECT_FALSE(elsewhere->response) << "nothing of the request is touched off the main thread";
    pump();
    ASSERT_TRUE(elsewhere->response);
    EXPECT_EQ(elsewhere->response->status, 200);
    EXPECT_EQ(elsewhere->deferral->completed, 1);

    // A body past the limit never reaches the router.
    const std::size_t commands = window.commands.size();
    auto too_large = request(webview, "http://ipc.localhost/settings", "POST",
                             std::string(shell::win32::webview2::max_command_body + 1, 'x'));
    EXPECT_EQ(window.commands.size(), commands);
    ASSERT_TRUE(too_large->response);
    EXPECT_EQ(too_large->response->status, 413);

    // A reply that comes after its web view went away still lets the request go.
    auto orphan = request(webview, "http://ipc.localhost/settings", "POST", "{}");
    ready.view.reset();
    window.replies.back()(ok);
    EXPECT_EQ(orphan->deferral->completed, 1);
    EXPECT_FALSE(orphan->response);
}

TEST_F(WebView2EngineTest, ALostPageIsReportedAndALostBrowserIsMadeAgainOnTheNextLoad) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window, {"window.shell = 1;"});
    fake::WebView* webview = ready.webview();

    webview->title = "Inbox";
    webview->DocumentTitleChanged.raise(webview, nullptr);
    EXPECT_EQ(window.titles, std::vector<std::string>{"Inbox"});

    for (auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}) {
        auto args = fake::make<fake::ProcessFailedArgs>(kind);
        webview->ProcessFailed.raise(webview, args.get());
    }
    EXPECT_EQ(window.process_failures, 1) << "only the page's own process counts";

    auto browser = fake::make<fake::ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    webview->ProcessFailed.raise(webview, browser.get());
    EXPECT_EQ(window.process_failures, 2);
    ready.view->navigate(address("https://tovenmark.example/inbox"));
    EXPECT_TRUE(ready.controller->closed);
    EXPECT_EQ(webview->handlers(), 0u);
    ASSERT_EQ(fake::runtime().data_folders.size(), 2u) << "a new environment";
    auto environment = fake::runtime().finish_environment();
    auto controller = environment->finish_controller();
    controller->webview->finish_scripts();
    EXPECT_EQ(controller->webview->scripts.size(), 1u);
    EXPECT_EQ(controller->webview->navigations, std::vector<std::string>{"https://tovenmark.example/inbox"});
    EXPECT_EQ(window.created, 1) << "created is told once";
    pump();
    EXPECT_TRUE(window.failures.empty());

    // The web view's end removes every handler and closes it.
    EXPECT_GT(controller->webview->handlers(), 0u);
    ready.view.reset();
    EXPECT_EQ(controller->webview->handlers(), 0u);
    EXPECT_TRUE(controller->closed);
}

TEST_F(WebView2EngineTest, FailuresReachTheFactoryOrEveryWebViewThatWaits) {
    fake::runtime().installed = false;
    auto missing = shell::win32::webview2_engine_from(this_program())(L"C:\\profile");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), shell::win32::missing_runtime_message());

    fake::runtime() = {};
    fake::runtime().environment_call = E_ACCESSDENIED;
    auto refused = shell::win32::webview2_engine_from(this_program())(L"C:\\profile");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("The web view could not be started: ")) << refused.error().text();

    fake::runtime() = {};
    auto engine = make_engine();
    Window first;
    auto waiting = engine->create(WebViewSetup{}, first.events());
    fake::runtime().finish_environment(E_ACCESSDENIED);
    EXPECT_TRUE(first.failures.empty()) << "told from the message loop";
    pump();
    ASSERT_EQ(first.failures.size(), 1u);
    EXPECT_TRUE(first.failures[0].starts_with("The web view could not be started: ")) << first.failures[0];
    Window second;
    auto after = engine->create(WebViewSetup{}, second.events());
    EXPECT_TRUE(second.failures.empty()) << "never during create(), when the window has no web view yet";
    pump();
    EXPECT_EQ(second.failures, first.failures) << "a web view made after the failure hears of it too";

    fake::runtime() = {};
    auto working = make_engine();
    Window third;
    auto view = working->create(WebViewSetup{}, third.events());
    fake::runtime().finish_environment()->finish_controller(E_FAIL);
    pump();
    ASSERT_EQ(third.failures.size(), 1u);
    EXPECT_TRUE(third.failures[0].starts_with("The web view could not be made: ")) << third.failures[0];
    EXPECT_EQ(third.created, 0);
}

}  // namespace
