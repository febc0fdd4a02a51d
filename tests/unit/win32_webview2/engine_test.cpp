// The WebView2 engine on a stand-in of the runtime (fake_runtime.h): how it makes its web
// views, what it hands the window from the runtime's events and what it answers the runtime.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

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
    std::vector<std::pair<std::string, bool>> external;
    std::vector<std::pair<shell::PermissionRequest::Kind, std::string>> permissions;
    shell::PermissionAnswer permission_answer = shell::PermissionAnswer::Refuse;
    std::vector<std::function<void(bool)>> permission_settles;
    std::vector<std::tuple<shell::win32::ScriptDialog::Kind, std::string, std::string, std::string>> dialogs;
    std::vector<std::function<void(bool, std::string)>> dialog_answers;
    std::vector<bool> fullscreen;
    bool give_blank = true;
    std::vector<bool> blank_requests;
    std::vector<std::string> blank_navigations;
    std::vector<std::string> responses;
    std::vector<std::pair<std::string, bool>> completed;
    int process_failures = 0;
    int unresponsive = 0;
    int responsive = 0;
    std::vector<std::string> titles;
    std::vector<std::string> builtin_paths;
    std::vector<shell::detail::IpcRequest> commands;
    // Set: commands are answered at once with it; unset: their replies are kept.
    std::optional<shell::detail::IpcResponse> answer_at_once;
    std::vector<std::function<void(shell::detail::IpcResponse)>> replies;
    // The downloads begun (source, suggested name), the file each is given (none: refused), and
    // how each ended (completed, reason).
    std::vector<std::pair<std::string, std::string>> downloads;
    std::optional<std::filesystem::path> download_file;
    std::vector<std::pair<bool, std::string>> downloads_ended;
    // The keys told before the page had them (the window takes those in take_keys), the
    // page's reports of keys it left alone, the engine's own zoom changes.
    std::vector<shell::win32::KeyPress> keys;
    std::vector<std::string> take_keys;
    std::vector<shell::win32::KeyPress> left_keys;
    std::vector<double> zooms;

    WebViewEvents events() {
        WebViewEvents e;
        e.created = [this] { ++created; };
        e.creation_failed = [this](std::string message) { failures.push_back(std::move(message)); };
        e.navigation_starting = [this](const Url& target, bool user, bool redirect) {
            starting.emplace_back(target.href(), user, redirect);
            return allow;
        };
        e.new_window_requested = [this](const Url& target, bool user) { new_windows.emplace_back(target.href(), user); };
        e.external_scheme_requested = [this](const Url& target, bool user) { external.emplace_back(target.href(), user); };
        e.permission_requested = [this](const shell::PermissionRequest& request, std::function<void(bool)> settle) {
            permissions.emplace_back(request.kind, request.page.href());
            if (permission_answer == shell::PermissionAnswer::Refuse) {
                settle(false);
            } else {
                permission_settles.push_back(std::move(settle));  // the user is asked
            }
        };
        e.script_dialog = [this](const shell::win32::ScriptDialog& dialog, std::function<void(bool, std::string)> answer) {
            dialogs.emplace_back(dialog.kind, dialog.message, dialog.default_text, dialog.page.href());
            dialog_answers.push_back(std::move(answer));
        };
        e.page_fullscreen = [this](bool on) { fullscreen.push_back(on); };
        e.blank_window_requested = [this](bool user) {
            blank_requests.push_back(user);
            return give_blank;
        };
        e.blank_window_navigated = [this](const Url& target) { blank_navigations.push_back(target.href()); };
        e.response_started = [this](const Url& at) { responses.push_back(at.href()); };
        e.navigation_completed = [this](const Url& at, bool reached) { completed.emplace_back(at.href(), reached); };
        e.process_failed = [this] { ++process_failures; };
        e.unresponsive = [this] { ++unresponsive; };
        e.responsive = [this] { ++responsive; };
        e.title_changed = [this](std::string title) { titles.push_back(std::move(title)); };
        e.key_pressed = [this](const shell::win32::KeyPress& key) {
            keys.push_back(key);
            return std::find(take_keys.begin(), take_keys.end(), key.code) != take_keys.end();
        };
        e.page_left_key = [this](const shell::win32::KeyPress& key) { left_keys.push_back(key); };
        e.zoom_changed = [this](double level) { zooms.push_back(level); };
        e.download_starting = [this](const shell::win32::DownloadStart& start) -> std::optional<shell::win32::DownloadTarget> {
            downloads.emplace_back(start.source, start.suggested_name);
            if (!download_file) return std::nullopt;
            return shell::win32::DownloadTarget{*download_file, [this](bool completed, std::string reason) {
                                                    downloads_ended.emplace_back(completed, std::move(reason));
                                                }};
        };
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
    // A request of the page, raised as the runtime raises it (when a filter sees it).
    static ComPtr<fake::WebResourceRequestedArgs> request(fake::WebView* webview, const std::string& uri,
                                                          const std::string& method = "GET",
                                                          std::optional<std::string> body = std::nullopt,
                                                          std::optional<std::string> origin = std::nullopt,
                                                          fake::RequestFrom from = fake::RequestFrom::TopDocument) {
        auto args = fake::make<fake::WebResourceRequestedArgs>();
        args->request->uri = uri;
        args->request->method = method;
        args->request->body = std::move(body);
        if (origin) args->request->header_values->values["origin"] = *origin;
        webview->send_request(args.get(), from);
        return args;
    }
    // A frame's navigation: answers whether it goes on.
    static bool frame_start(fake::WebView* webview, const std::string& uri) {
        auto args = fake::make<fake::NavigationStartingArgs>();
        args->uri = uri;
        webview->FrameNavigationStarting.raise(webview, args.get());
        return !args->cancel;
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
    // Filters that see every frame and worker, where the runtime has them.
    EXPECT_TRUE(webview->filters.empty());
    EXPECT_EQ(webview->kind_filters,
              (std::vector<std::tuple<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT,
                                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>>{
                  {"http://app.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                   COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL},
                  {"http://ipc.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                   COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL}}));
    const std::map<std::string, BOOL> settings = {
        {"AreBrowserAcceleratorKeysEnabled", FALSE},
        {"AreDefaultContextMenusEnabled", TRUE}, {"AreDefaultScriptDialogsEnabled", FALSE},
        {"AreDevToolsEnabled", kDevTools},       {"AreHostObjectsAllowed", FALSE},
        {"IsScriptEnabled", TRUE},               {"IsStatusBarEnabled", FALSE},
        {"IsWebMessageEnabled", TRUE},           {"IsZoomControlEnabled", TRUE},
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

TEST_F(WebView2EngineTest, NewWindowsNeverOpenAndOtherProgramsSchemesGoToTheWindow) {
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

    // Another program's scheme, from the page or a frame: never the engine's own dialog.
    for (auto [uri, user] : {std::pair{"mailto:team@tovenmark.example", TRUE}, std::pair{"meeting-program://join?x=1", FALSE}}) {
        auto launch = fake::make<fake::ExternalSchemeArgs>();
        launch->uri = uri;
        launch->user = user;
        webview->LaunchingExternalUriScheme.raise(webview, launch.get());
        EXPECT_TRUE(launch->cancel) << uri;
    }
    EXPECT_EQ(window.external, (std::vector<std::pair<std::string, bool>>{{"mailto:team@tovenmark.example", true},
                                                                        {"meeting-program://join?x=1", false}}));
}

// A permission request waits on its deferral for the window's answer, which the user may give
// long after; whatever the answer, the engine is told it (its own prompt never shows) and keeps
// nothing of it in the profile. The document that asks is the one the event names (a frame's
// request comes with the frame's origin).
TEST_F(WebView2EngineTest, PermissionRequestsWaitForTheWindowsAnswerAndNoneIsKeptInTheProfile) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();
    webview->source = "https://tovenmark.example/call";

    using Kind = shell::PermissionRequest::Kind;
    struct Case {
        COREWEBVIEW2_PERMISSION_KIND kind;
        const char* uri;
        shell::PermissionAnswer answer;
        std::optional<bool> user;  // what the user answers, when asked
        COREWEBVIEW2_PERMISSION_STATE state;
    };
    const Case cases[] = {
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, "https://tovenmark.example/", shell::PermissionAnswer::AskUser, true,
         COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, "https://tovenmark.example/", shell::PermissionAnswer::AskUser, false,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, "https://frame.example/", shell::PermissionAnswer::Refuse, std::nullopt,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
        // A request without a document to name is refused without the window.
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, "", shell::PermissionAnswer::AskUser, std::nullopt,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.uri);
        window.permission_answer = c.answer;
        window.permission_settles.clear();
        auto args = fake::make<fake::PermissionArgs>();
        args->kind = c.kind;
        args->uri = c.uri;
        webview->PermissionRequested.raise(webview, args.get());
        EXPECT_FALSE(args->engine_prompts()) << "the engine's own prompt";
        if (c.user) {
            ASSERT_EQ(window.permission_settles.size(), 1u);
            EXPECT_TRUE(args->waiting()) << "the request waits for the user's answer";
            window.permission_settles.front()(*c.user);
            window.permission_settles.front()(!*c.user);  // a second answer changes nothing
        }
        EXPECT_FALSE(args->waiting());
        EXPECT_FALSE(args->engine_prompts()) << "the engine's own prompt";
        EXPECT_EQ(args->state, c.state);
        EXPECT_EQ(args->saved_in_profile, FALSE) << "an answer is never kept in the profile";
    }
    EXPECT_EQ(window.permissions, (std::vector<std::pair<Kind, std::string>>{
                                      {Kind::Camera, "https://tovenmark.example/"},
                                      {Kind::Microphone, "https://tovenmark.example/"},
                                      {Kind::Location, "https://frame.example/"}}))
        << "the document that asks is the event's";

    // A question still open when the web view goes: its request is answered all the same.
    window.permission_answer = shell::PermissionAnswer::AskUser;
    window.permission_settles.clear();
    auto late = fake::make<fake::PermissionArgs>();
    late->kind = COREWEBVIEW2_PERMISSION_KIND_CAMERA;
    late->uri = "https://tovenmark.example/";
    webview->PermissionRequested.raise(webview, late.get());
    ready.view.reset();
    ASSERT_EQ(window.permission_settles.size(), 1u);
    window.permission_settles.front()(true);
    EXPECT_FALSE(late->waiting());
    EXPECT_EQ(late->state, COREWEBVIEW2_PERMISSION_STATE_DENY) << "a view that has gone grants nothing";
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
    EXPECT_EQ(window.commands[0].body, "") << "a cross-origin request reaches the program without its body";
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

    // A controller that fails is asked for once more, from a new environment, as the SDK's
    // documentation asks; a second failure is the window's.
    fake::runtime() = {};
    auto working = make_engine();
    Window third;
    auto view = working->create(WebViewSetup{}, third.events());
    fake::runtime().finish_environment()->finish_controller(E_FAIL);
    ASSERT_EQ(fake::runtime().environments_waiting.size(), 1u) << "no second attempt from a new environment";
    auto second_environment = fake::runtime().finish_environment();
    second_environment->finish_controller(E_ACCESSDENIED);
    pump();
    ASSERT_EQ(third.failures.size(), 1u);
    EXPECT_TRUE(third.failures[0].starts_with("The web view could not be made: ")) << third.failures[0];
    EXPECT_NE(third.failures[0].find("(0x80070005)"), std::string::npos) << "the code of the last failure";
    EXPECT_EQ(fake::runtime().environments_waiting.size(), 0u) << "only one attempt more";
    EXPECT_EQ(third.created, 0);

    // The second attempt may work.
    Window fourth;
    auto retried = working->create(WebViewSetup{}, fourth.events());
    second_environment->finish_controller(E_FAIL);
    auto third_environment = fake::runtime().finish_environment();
    ASSERT_TRUE(third_environment);
    ASSERT_TRUE(third_environment->finish_controller());
    pump();
    EXPECT_EQ(fourth.created, 1);
    EXPECT_TRUE(fourth.failures.empty());

    // ERROR_INVALID_STATE (the data folder in use with other options) is not tried again.
    Window fifth;
    auto invalid = working->create(WebViewSetup{}, fifth.events());
    third_environment->finish_controller(HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_TRUE(fake::runtime().environments_waiting.empty());
    pump();
    EXPECT_EQ(fifth.failures.size(), 1u);
}

// The runtime hands the program no body of a cross-origin POST: the commands of the pages come
// over the web message channel instead, whose sender the runtime names.
TEST_F(WebView2EngineTest, CommandsComeOverTheMessageChannelFromTheDocumentTheRuntimeNames) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();
    using Json = nlohmann::json;

    // The way the commands took before: the body is lost on the way.
    window.answer_at_once = shell::detail::IpcResponse{400, "text/plain; charset=utf-8", "not a JSON object", {}};
    request(webview, "http://ipc.localhost/set_server", "POST", R"({"server":"staging"})", "http://app.localhost");
    ASSERT_EQ(window.commands.size(), 1u);
    EXPECT_EQ(window.commands[0].body, "");

    // Over the channel the body arrives whole, with the origin of the document that sent it.
    window.answer_at_once = shell::detail::IpcResponse{200, "application/json", R"({"saved":true})", {}};
    webview->post_from_page("http://app.localhost/index.html?choose=1",
                            R"({"id":"k3.1","command":"set_server","body":"{\"server\":\"staging\"}"})");
    ASSERT_EQ(window.commands.size(), 2u);
    EXPECT_EQ(window.commands[1].method, "POST");
    EXPECT_EQ(window.commands[1].command, "set_server");
    EXPECT_EQ(window.commands[1].body, R"({"server":"staging"})");
    EXPECT_EQ(window.commands[1].origin, "http://app.localhost");
    ASSERT_EQ(webview->posted.size(), 1u);
    EXPECT_EQ(Json::parse(webview->posted[0]), Json::parse(R"({"shellReply":"k3.1","status":200,"body":"{\"saved\":true}"})"));

    // The origin is the sender's, whatever the message says.
    webview->post_from_page("https://tovenmark.example/inbox?x=1",
                            R"({"id":"k3.2","command":"get_settings","body":"{}","origin":"http://app.localhost"})");
    EXPECT_EQ(window.commands.back().origin, "https://tovenmark.example");
    webview->post_from_page("data:text/html,hi", R"({"id":"k3.3","command":"get_settings","body":"{}"})");
    EXPECT_EQ(window.commands.back().origin, "null");

    // What isn't the command script's message is nobody's.
    const std::size_t commands = window.commands.size();
    webview->post_from_page("https://tovenmark.example/", std::nullopt, R"({"id":"k3.4"})");  // not a string
    webview->post_from_page("https://tovenmark.example/", "hello");
    EXPECT_EQ(window.commands.size(), commands);

    // A later answer goes to the document that asked, from whatever thread it comes; once the
    // top-level document has changed it goes nowhere.
    window.answer_at_once.reset();
    webview->posted.clear();
    webview->post_from_page("http://app.localhost/index.html", R"({"id":"k4.1","command":"open_server","body":"{}"})");
    webview->post_from_page("http://app.localhost/index.html", R"({"id":"k4.2","command":"get_settings","body":"{}"})");
    ASSERT_EQ(window.replies.size(), 2u);
    std::thread([reply = window.replies[0]] {
        reply(shell::detail::IpcResponse{200, "application/json", "{}", {}});
    }).join();
    EXPECT_TRUE(webview->posted.empty()) << "nothing of the web view is touched off the main thread";
    pump();
    ASSERT_EQ(webview->posted.size(), 1u);
    EXPECT_EQ(Json::parse(webview->posted[0]).value("shellReply", ""), "k4.1");
    start(webview, "https://app.tovenmark.com/", 7);
    content_loading(webview, 7);
    window.replies[1](shell::detail::IpcResponse{200, "application/json", R"({"server":"production"})", {}});
    EXPECT_EQ(webview->posted.size(), 1u) << "an answer for the start screen reached the server's page";

    // With the channel off (as the settings could have it) no message arrives at all: the
    // engine turns it on.
    EXPECT_EQ(webview->settings->values.at("IsWebMessageEnabled"), TRUE);
}

// Frames have the command script too, as on the other desktops; their commands come over the
// frame's own channel with the frame's origin, and the answer goes to that frame's document.
TEST_F(WebView2EngineTest, AFramesCommandsComeOverItsOwnChannel) {
    auto engine = make_engine();
    Window window;
    const std::string command_script = engine->command_script();
    auto ready = make_ready(*engine, window, {command_script, "window.topOnly = 1;"});
    fake::WebView* webview = ready.webview();
    using Json = nlohmann::json;
    EXPECT_EQ(webview->scripts, (std::vector<std::string>{command_script,
                                                          shell::win32::webview2::top_frame_only("window.topOnly = 1;")}))
        << "the command script in every frame, the others in the top frame only";

    auto frame = webview->create_frame();
    auto nested = webview->create_frame(frame.get());
    window.answer_at_once = shell::detail::IpcResponse{403, "text/plain; charset=utf-8", "refused", {}};
    frame->post_from_page("https://ads.example/slot", R"({"id":"f.1","command":"get_settings","body":"{}"})");
    ASSERT_EQ(window.commands.size(), 1u);
    EXPECT_EQ(window.commands[0].origin, "https://ads.example");
    ASSERT_EQ(frame->posted.size(), 1u);
    EXPECT_EQ(Json::parse(frame->posted[0]).value("status", 0), 403);
    EXPECT_TRUE(webview->posted.empty()) << "a frame's answer reached the top document";
    nested->post_from_page("https://tovenmark.example/embed", R"({"id":"n.1","command":"get_settings","body":"{}"})");
    EXPECT_EQ(window.commands.back().origin, "https://tovenmark.example");
    EXPECT_EQ(nested->posted.size(), 1u);

    // A later answer: to the frame's document while it is there, to nobody after it.
    window.answer_at_once.reset();
    frame->post_from_page("https://ads.example/slot", R"({"id":"f.2","command":"get_settings","body":"{}"})");
    frame->post_from_page("https://ads.example/slot", R"({"id":"f.3","command":"get_settings","body":"{}"})");
    ASSERT_EQ(window.replies.size(), 2u);
    window.replies[0](shell::detail::IpcResponse{200, "application/json", "{}", {}});
    EXPECT_EQ(frame->posted.size(), 2u);
    frame->new_document();
    window.replies[1](shell::detail::IpcResponse{200, "application/json", "{}", {}});
    EXPECT_EQ(frame->posted.size(), 2u) << "an answer reached the frame's next document";

    nested->post_from_page("https://tovenmark.example/embed", R"({"id":"n.2","command":"get_settings","body":"{}"})");
    nested->destroy();
    pump();
    EXPECT_EQ(nested->handlers(), 0u) << "a frame that is gone is forgotten";
    window.replies.back()(shell::detail::IpcResponse{200, "application/json", "{}", {}});
    EXPECT_EQ(nested->posted.size(), 1u);

    EXPECT_GT(frame->handlers(), 0u);
    ready.view.reset();
    EXPECT_EQ(frame->handlers(), 0u);
}

// Requests of a frame of another origin reach the program only through the filters with source
// kinds, which every web view has: a runtime without them makes none. Frames never load the
// command host, nor a built-in page inside a page that isn't one.
TEST_F(WebView2EngineTest, TheShellsHostsAreTheProgramsInEveryFrame) {
    auto engine = make_engine();
    Window window;
    window.answer_at_once = shell::detail::IpcResponse{403, "text/plain; charset=utf-8", "refused", {}};
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();
    webview->source = "https://tovenmark.example/inbox";

    auto command = request(webview, "http://ipc.localhost/get_settings", "POST", "{}", "https://ads.example",
                           fake::RequestFrom::CrossOriginFrame);
    ASSERT_TRUE(command->response) << "the frame's request went to the network";
    EXPECT_EQ(command->response->status, 403);
    ASSERT_EQ(window.commands.size(), 1u);
    EXPECT_EQ(window.commands[0].origin, "https://ads.example") << "the router checks the frame's own origin";
    auto page = request(webview, "http://app.localhost/index.html", "GET", std::nullopt, std::nullopt,
                        fake::RequestFrom::CrossOriginFrame);
    ASSERT_TRUE(page->response);
    auto elsewhere = request(webview, "https://ads.example/pixel.png", "GET", std::nullopt, std::nullopt,
                             fake::RequestFrom::CrossOriginFrame);
    EXPECT_FALSE(elsewhere->response) << "other hosts are the network's";

    // Frames never show the built-in pages inside a page that isn't one, nor load commands.
    struct Case {
        const char* top;
        const char* frame;
        bool goes;
    };
    const Case cases[] = {
        {"https://tovenmark.example/inbox", "http://app.localhost/index.html?choose=1", false},
        {"https://tovenmark.example/inbox", "http://ipc.localhost/get_settings", false},
        {"https://tovenmark.example/inbox", "https://ads.example/frame.html", true},
        {"http://app.localhost/index.html", "http://app.localhost/help.html", true},
        {"http://app.localhost/index.html", "http://ipc.localhost/get_settings", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.top) + " > " + c.frame);
        webview->source = c.top;
        EXPECT_EQ(frame_start(webview, c.frame), c.goes);
    }
    EXPECT_EQ(window.starting.size(), 0u) << "the loads of frames are never the hook's";

    // An older runtime, whose filters would see the top document's requests only, makes no web
    // view: the window is told why, in words for its user.
    fake::runtime().with_source_kinds = false;
    Window older;
    auto old_view = engine->create(WebViewSetup{}, older.events());
    old_view->navigate(address("https://tovenmark.example/inbox"));
    auto old_controller = ready.environment->finish_controller();
    ASSERT_TRUE(old_controller);
    pump();
    EXPECT_EQ(older.failures, std::vector<std::string>{shell::win32::outdated_runtime_message("")});
    EXPECT_EQ(older.created, 0);
    EXPECT_TRUE(old_controller->closed);
    EXPECT_TRUE(old_controller->webview->filters.empty() && old_controller->webview->kind_filters.empty());
    EXPECT_TRUE(old_controller->webview->navigations.empty()) << "a page loaded on the older runtime";
    EXPECT_EQ(fake::runtime().environments_waiting.size(), 0u) << "tried again as a failed controller is";
}

// The runtime reports an unresponsive page every few seconds while it stays busy: the window
// hears of each report and, once, of the page answering again; nothing of it is a lost page.
TEST_F(WebView2EngineTest, AnUnresponsivePageIsNoLostPage) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();

    for (int report = 0; report < 3; ++report) {
        auto args = fake::make<fake::ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        webview->ProcessFailed.raise(webview, args.get());
    }
    EXPECT_EQ(window.unresponsive, 3);
    EXPECT_EQ(window.process_failures, 0);
    EXPECT_EQ(webview->reloaded, 0);
    EXPECT_TRUE(webview->navigations.empty());
    ASSERT_EQ(webview->script_runs.size(), 1u) << "one script waits for the page to be free";
    EXPECT_EQ(window.responsive, 0);
    webview->finish_script_run();
    EXPECT_EQ(window.responsive, 1);

    // The window's Reload.
    ready.view->reload();
    EXPECT_EQ(webview->reloaded, 1);
}

// A page's script dialogs are the window's (the engine's own are off, so that the engine tells
// of them): the page waits on the deferral until the window answers, with a prompt's text. The
// page's own full screen is told as it begins and ends.
TEST_F(WebView2EngineTest, ScriptDialogsWaitForTheWindowAndThePagesFullScreenIsTold) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();
    using DialogKind = shell::win32::ScriptDialog::Kind;
    struct Case {
        COREWEBVIEW2_SCRIPT_DIALOG_KIND kind;
        DialogKind shown;
        bool accepted;
        std::string text;
    };
    const Case cases[] = {
        {COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, DialogKind::Alert, true, ""},
        {COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, DialogKind::Confirm, false, ""},
        {COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT, DialogKind::Prompt, true, "final"},
        {COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, DialogKind::BeforeUnload, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        window.dialogs.clear();
        window.dialog_answers.clear();
        auto args = fake::make<fake::ScriptDialogArgs>();
        args->kind = c.kind;
        args->uri = "https://tovenmark.example/notes";
        args->message = "Name?";
        args->default_text = "draft";
        ASSERT_TRUE(webview->open_dialog(args.get())) << "the engine showed its own dialog";
        ASSERT_EQ(window.dialogs.size(), 1u);
        EXPECT_EQ(window.dialogs.front(), std::make_tuple(c.shown, std::string("Name?"), std::string("draft"),
                                                          std::string("https://tovenmark.example/notes")));
        ASSERT_TRUE(args->deferral);
        EXPECT_EQ(args->deferral->completed, 0) << "the page waits for its user";
        window.dialog_answers.front()(c.accepted, c.text);
        window.dialog_answers.front()(!c.accepted, "again");  // a second answer changes nothing
        EXPECT_EQ(args->deferral->completed, 1);
        EXPECT_EQ(args->accepted, c.accepted);
        EXPECT_EQ(args->result_text, c.accepted ? c.text : "");
    }

    webview->fullscreen = TRUE;
    webview->ContainsFullScreenElementChanged.raise(webview, nullptr);
    webview->fullscreen = FALSE;
    webview->ContainsFullScreenElementChanged.raise(webview, nullptr);
    EXPECT_EQ(window.fullscreen, (std::vector<bool>{true, false}));
}

// Whether the page may be left is asked as a load asks it: the engine runs the page's
// beforeunload handlers (their question comes to the window as a script dialog) before the load
// starts, and the load is cancelled as it starts, so that the page stays; its start is the
// page's consent. The user's Stay, or another document, ends the question without it.
TEST_F(WebView2EngineTest, WhetherThePageMayBeLeftIsAskedWithoutLeavingIt) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();
    int may_leave = 0;
    auto ask = [&] { ready.view->ask_to_leave([&may_leave] { ++may_leave; }); };

    ask();
    ASSERT_EQ(webview->navigations, std::vector<std::string>{"about:blank"});
    EXPECT_FALSE(start(webview, "about:blank", 1)) << "the page was left";
    EXPECT_EQ(may_leave, 0) << "told inside the engine's handler";
    pump();
    EXPECT_EQ(may_leave, 1);
    EXPECT_TRUE(window.starting.empty()) << "the question is no navigation of the page's";

    // The user stays: no consent, and a later blank load of the page's is its own.
    ask();
    auto question = fake::make<fake::ScriptDialogArgs>();
    question->kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD;
    question->uri = "https://tovenmark.example/notes";
    ASSERT_TRUE(webview->open_dialog(question.get()));
    ASSERT_EQ(window.dialogs.size(), 1u);
    EXPECT_EQ(std::get<0>(window.dialogs[0]), shell::win32::ScriptDialog::Kind::BeforeUnload);
    window.dialog_answers[0](false, "");
    EXPECT_TRUE(start(webview, "about:blank", 2));
    pump();
    EXPECT_EQ(may_leave, 1) << "the program was told to go although the user stayed";
    EXPECT_EQ(window.starting.size(), 1u);

    // Another document ends the question too.
    ask();
    content_loading(webview, 3);
    EXPECT_TRUE(start(webview, "about:blank", 4));
    pump();
    EXPECT_EQ(may_leave, 1);
}

// A page's window.open('') gets a web view it can address where the window gives one: made in
// the same environment, never shown, handed over before it loads anything; its first address
// goes to the window (never loaded there), and then it ends. A refused one is a window that
// loads nothing; an address is the new-window hook's as before.
TEST_F(WebView2EngineTest, ABlankWindowIsAHiddenWebViewWhoseFirstAddressGoesToTheWindow) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();

    auto open = fake::make<fake::NewWindowArgs>();
    open->uri = "about:blank";
    open->user = TRUE;
    webview->NewWindowRequested.raise(webview, open.get());
    EXPECT_EQ(window.blank_requests, std::vector<bool>{true});
    EXPECT_TRUE(window.new_windows.empty());
    ASSERT_TRUE(open->deferral);
    EXPECT_EQ(open->deferral->completed, 0) << "the page's window.open waits for its view";
    ASSERT_EQ(ready.environment->controller_parents.size(), 2u) << "not made in the same environment";
    EXPECT_EQ(ready.environment->controller_parents.back(), HWND_MESSAGE);
    auto blank = ready.environment->finish_controller();
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->visible);
    EXPECT_EQ(open->new_window.get(), static_cast<ICoreWebView2*>(blank->webview.get()));
    EXPECT_EQ(open->deferral->completed, 1);

    // Its empty first document stays; the first address is the window's.
    auto empty = fake::make<fake::NavigationStartingArgs>();
    empty->uri = "about:blank";
    blank->webview->NavigationStarting.raise(blank->webview.get(), empty.get());
    EXPECT_FALSE(empty->cancel);
    auto sent = fake::make<fake::NavigationStartingArgs>();
    sent->uri = "https://docs.example/report/7";
    blank->webview->NavigationStarting.raise(blank->webview.get(), sent.get());
    EXPECT_TRUE(sent->cancel) << "loaded in the blank view";
    EXPECT_EQ(window.blank_navigations, std::vector<std::string>{"https://docs.example/report/7"});
    pump();
    EXPECT_TRUE(blank->closed) << "the blank window didn't end";
    EXPECT_EQ(blank->webview->handlers(), 0u);

    // Refused by the window: no view, a window that loads nothing.
    window.give_blank = false;
    auto refused = fake::make<fake::NewWindowArgs>();
    refused->uri = "";
    webview->NewWindowRequested.raise(webview, refused.get());
    EXPECT_TRUE(refused->handled);
    EXPECT_FALSE(refused->new_window);
    EXPECT_EQ(ready.environment->controller_parents.size(), 2u);

    // The page closes one it was given.
    window.give_blank = true;
    auto again = fake::make<fake::NewWindowArgs>();
    again->user = TRUE;
    webview->NewWindowRequested.raise(webview, again.get());
    auto second = ready.environment->finish_controller();
    ASSERT_TRUE(second);
    second->webview->WindowCloseRequested.raise(second->webview.get(), nullptr);
    pump();
    EXPECT_TRUE(second->closed);
    EXPECT_EQ(window.blank_requests, (std::vector<bool>{true, false, true}));
}

// The engine's own download bar never shows; the window names the file, and hears once how
// the download ended, also when its web view goes first.
TEST_F(WebView2EngineTest, DownloadsGoWhereTheWindowSaysWithoutTheEnginesOwnBar) {
    auto engine = make_engine();
    Window window;
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();
    auto download = [&](const std::string& uri, const std::string& engine_path) {
        auto args = fake::make<fake::DownloadStartingArgs>();
        args->operation->uri = uri;
        args->path = engine_path;
        webview->DownloadStarting.raise(webview, args.get());
        return args;
    };

    // Refused by the window: cancelled, and no bar for it either.
    auto refused = download("https://server.example/a", "C:\\Users\\ana\\Downloads\\a.pdf");
    EXPECT_TRUE(refused->cancel);
    EXPECT_TRUE(refused->handled);

    window.download_file = L"C:\\Users\\ana\\Downloads\\.download-abc123.part";
    auto saved = download("https://server.example/r", "C:\\Users\\ana\\Downloads\\report.pdf");
    EXPECT_FALSE(saved->cancel);
    EXPECT_TRUE(saved->handled);
    EXPECT_EQ(saved->path, "C:\\Users\\ana\\Downloads\\.download-abc123.part");
    saved->operation->set_state(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS);  // resumed after a pause
    EXPECT_TRUE(window.downloads_ended.empty());
    saved->operation->set_state(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
    pump();
    EXPECT_EQ(saved->operation->StateChanged.size(), 0u) << "its handler goes with it";

    auto failed = download("https://server.example/f", "C:\\Users\\ana\\Downloads\\broken.zip");
    failed->operation->set_state(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                                 COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED);
    auto running = download("https://server.example/big", "C:\\Users\\ana\\Downloads\\big.iso");
    pump();
    ready.view.reset();
    EXPECT_EQ(running->operation->cancelled, 1);

    EXPECT_EQ(window.downloads, (std::vector<std::pair<std::string, std::string>>{
                                    {"https://server.example/a", "a.pdf"},
                                    {"https://server.example/r", "report.pdf"},
                                    {"https://server.example/f", "broken.zip"},
                                    {"https://server.example/big", "big.iso"}}));
    EXPECT_EQ(window.downloads_ended, (std::vector<std::pair<bool, std::string>>{
                                          {true, ""}, {false, "the connection was lost"}, {false, ""}}));
}

// A frame of another site whose own load becomes a download gets it only with the user's click;
// the page's own frames and the top document are not asked.
TEST_F(WebView2EngineTest, AFrameOfAnotherSiteDownloadsNothingByItself) {
    auto engine = make_engine();
    Window window;
    window.download_file = L"C:\\Users\\ana\\Downloads\\.download-abc123.part";
    auto ready = make_ready(*engine, window);
    fake::WebView* webview = ready.webview();
    webview->source = "https://server.example/page";
    auto frame_load = [&](const std::string& uri, bool user) {
        auto args = fake::make<fake::NavigationStartingArgs>();
        args->uri = uri;
        args->user = user;
        webview->FrameNavigationStarting.raise(webview, args.get());
    };
    auto download = [&](const std::string& uri) {
        auto args = fake::make<fake::DownloadStartingArgs>();
        args->operation->uri = uri;
        args->path = "C:\\Users\\ana\\Downloads\\file.bin";
        webview->DownloadStarting.raise(webview, args.get());
        return !args->cancel && args->handled;
    };
    frame_load("https://ads.example/drop.exe", false);
    EXPECT_FALSE(download("https://ads.example/drop.exe"));
    frame_load("https://ads.example/wanted.pdf", true);
    EXPECT_TRUE(download("https://ads.example/wanted.pdf"));
    frame_load("https://server.example/own.csv", false);
    EXPECT_TRUE(download("https://server.example/own.csv"));
    EXPECT_TRUE(download("https://server.example/from-the-page.zip"));
    EXPECT_EQ(window.downloads.size(), 3u) << "the refused one never reached the window";
}

// Keys come by their place on the keyboard with the modifiers held, before the page has them;
// the key script's reports come from the top document and from the frames, each over its own
// channel, as long as the frame is there; the engine's own zoom is told, the window's isn't told
// back.
TEST_F(WebView2EngineTest, KeysComeBeforeThePageAndThePagesReportsAfterIt) {
    auto engine = make_engine();
    Window window;
    window.take_keys = {"F11"};
    const std::string key_script = engine->key_script();
    auto ready = make_ready(*engine, window, {key_script});
    EXPECT_NE(key_script.find("shellKey"), std::string::npos);
    EXPECT_EQ(ready.webview()->scripts, std::vector<std::string>{key_script}) << "the key script in every frame";
    auto press = [&](UINT scan, bool extended, std::initializer_list<int> held,
                     COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) {
        BYTE state[256] = {};
        for (int key : held) state[key] = 0x80;
        SetKeyboardState(state);
        auto args = fake::make<fake::AcceleratorKeyArgs>();
        args->kind = kind;
        args->status.ScanCode = scan;
        args->status.IsExtendedKey = extended;
        ready.controller->AcceleratorKeyPressed.raise(ready.controller.get(), args.get());
        BYTE none[256] = {};
        SetKeyboardState(none);
        return args->handled != FALSE;
    };
    EXPECT_FALSE(press(0x13, false, {VK_CONTROL}));           // Ctrl+R
    EXPECT_FALSE(press(0x4B, true, {VK_MENU}, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN));  // Alt+Left
    EXPECT_FALSE(press(0x4B, false, {VK_MENU}));              // the keypad's 4: none of ours
    EXPECT_FALSE(press(0x13, false, {VK_CONTROL}, COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP));
    EXPECT_TRUE(press(0x57, false, {}));                      // F11, which the window takes
    ASSERT_EQ(window.keys.size(), 3u);
    EXPECT_EQ(window.keys[0], (shell::win32::KeyPress{"KeyR", true, false, false}));
    EXPECT_EQ(window.keys[1], (shell::win32::KeyPress{"ArrowLeft", false, false, true}));
    EXPECT_EQ(window.keys[2].code, "F11");

    fake::WebView* webview = ready.webview();
    webview->post_from_page("https://server.example/", std::nullopt,
                            R"({"shellKey":{"code":"KeyR","ctrl":true,"shift":false,"alt":false}})");
    ASSERT_EQ(window.left_keys.size(), 1u);
    EXPECT_EQ(window.left_keys[0], (shell::win32::KeyPress{"KeyR", true, false, false}));
    EXPECT_TRUE(window.commands.empty()) << "no command";

    // A key typed into a frame, of the page's site or another: reported over the frame's channel.
    auto frame = webview->create_frame();
    auto nested = webview->create_frame(frame.get());
    frame->post_from_page("https://editor.example/embed", std::nullopt,
                          R"({"shellKey":{"code":"KeyW","ctrl":true,"shift":false,"alt":false}})");
    nested->post_from_page("https://server.example/inner", std::nullopt,
                           R"({"shellKey":{"code":"ArrowLeft","ctrl":false,"shift":false,"alt":true}})");
    ASSERT_EQ(window.left_keys.size(), 3u);
    EXPECT_EQ(window.left_keys[1], (shell::win32::KeyPress{"KeyW", true, false, false}));
    EXPECT_EQ(window.left_keys[2], (shell::win32::KeyPress{"ArrowLeft", false, false, true}));
    EXPECT_TRUE(window.commands.empty()) << "a frame's key report taken for a command";
    EXPECT_TRUE(frame->posted.empty()) << "a key report was answered";
    nested->destroy();
    nested->post_from_page("https://server.example/inner", std::nullopt,
                           R"({"shellKey":{"code":"KeyR","ctrl":true,"shift":false,"alt":false}})");
    EXPECT_EQ(window.left_keys.size(), 3u) << "a frame that is gone reported a key";

    ready.controller->put_ZoomFactor(1.5);  // Ctrl+wheel
    ready.view->set_zoom(1.1);
    EXPECT_EQ(window.zooms, std::vector<double>{1.5});
    EXPECT_DOUBLE_EQ(ready.view->zoom(), 1.1);
    EXPECT_DOUBLE_EQ(ready.controller->zoom, 1.1);
}

}  // namespace
