// Start-up, the run loop's events, the main window and the page script.
#include <algorithm>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/deep_links.h"
#include "lib/startup.h"

namespace tovenmark::test {
namespace {

using test::PrintTo;

using shell::RunEvent;
using shell::testing::RecordingBackend;

class RunApplicationTest : public ::testing::Test {
protected:
    ConfigHome home;
};

TEST_F(RunApplicationTest, BuildsTheShellWithItsServicesAndSetsUpInOrder) {
    bool state_registered_before_menu_handler = false;
    std::optional<std::string> start_path_when_window_created;
    shell::Result<shell::Json> settings_from_page;

    shell::testing::Scenario scenario;
    scenario.on_built = [&](RecordingBackend& backend) {
        backend.set_start_links(std::vector{url("https://example.com/"), url("tovenmark://invoices/42")});
        backend.on_request([&](const std::string& request) {
            shell::AppHandle app = backend.handle();
            if (request == "set_menu_handler") {
                state_registered_before_menu_handler = app.try_state<AppState>() != nullptr;
            }
            if (request == "create_window main") {
                start_path_when_window_created = pending_start_path(app.state<AppState>());
            }
        });
    };
    bool registered_with_desktop = false;
    scenario.after_ready = [&](RecordingBackend& backend) {
        // Beside the start, off the main thread: not in the set-up's order.
        registered_with_desktop = backend.wait_for_request("register_deep_link_schemes", std::chrono::seconds(10));
        settings_from_page = backend.invoke("get_settings");
        backend.click_menu("quit");
    };
    shell::testing::set_next_scenario(std::move(scenario));

    EXPECT_EQ(run_application(shell::testing::make_backend), 0);

    auto backend = shell::testing::last_backend();
    ASSERT_TRUE(backend);
    const auto& services = backend->options().services;
    // In this order: the single-instance guard, deep links, notifications, the opener, windows'
    // state, all of it.
    ASSERT_EQ(services.size(), 5u);
    EXPECT_TRUE(std::get<shell::services::SingleInstance>(services.at(0)).on_second_instance);
    EXPECT_TRUE(std::holds_alternative<shell::services::DeepLink>(services.at(1)));
    EXPECT_TRUE(std::get<shell::services::Notification>(services.at(2)).on_click);
    EXPECT_TRUE(std::holds_alternative<shell::services::Opener>(services.at(3)));
    EXPECT_EQ(std::get<shell::services::WindowState>(services.at(4)).flags.bits(), 63u);

    EXPECT_TRUE(registered_with_desktop);
    std::vector<std::string> requests = backend->requests();
    std::erase(requests, "register_deep_link_schemes");
    EXPECT_EQ(requests, (std::vector<std::string>{"set_menu_handler", "create_tray main-tray", "start_links",
                                                  "on_open_url", "create_window main",
                                                  "load_ahead main https://app.tovenmark.com/invoices/42",
                                                  "exit 0"}));
    EXPECT_TRUE(state_registered_before_menu_handler);
    EXPECT_EQ(start_path_when_window_created, "/invoices/42");
    EXPECT_EQ(backend->window_labels(), std::vector<std::string>{"main"});

    // The program's command handler answers the pages.
    ASSERT_TRUE(settings_from_page) << settings_from_page.error();
    EXPECT_EQ((*settings_from_page)["server"], "production");
}

TEST_F(RunApplicationTest, HandsTheShellTheCompiledConfiguration) {
    shell::Context context = compiled_context();
    EXPECT_EQ(context.config.product_name, "Tovenmark");
    EXPECT_EQ(context.config.version, "0.1.0");
    EXPECT_EQ(context.config.identifier, "io.tovenmark.desktop");
    EXPECT_EQ(context.config.package_name, "tovenmark-desktop");
    EXPECT_TRUE(context.config.global_object);
    EXPECT_EQ(context.config.deep_link_schemes, std::vector<std::string>{"tovenmark"});
    ASSERT_TRUE(context.config.default_window_icon);
    EXPECT_EQ(context.config.default_window_icon->width, 16u);
    EXPECT_EQ(context.config.default_window_icon->height, 16u);
    EXPECT_EQ(context.config.default_window_icon->rgba.size(), 1024u);
    EXPECT_TRUE(shell::find_builtin(context.assets, "/index.html"));
    EXPECT_FALSE(context.permissions.documents.empty());
}

struct StartFailure {
    std::string name;
    std::optional<std::string> build_error;
    std::string failing_request;
    std::string expected_stderr;
};

class StartFailureTest : public RunApplicationTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, EndsWithExitCodeOneAndTheMessage) {
    const StartFailure& failure = GetParam();
    shell::testing::Scenario scenario;
    scenario.build_error = failure.build_error;
    scenario.on_built = [&](RecordingBackend& backend) {
        if (!failure.failing_request.empty()) backend.fail(failure.failing_request, "it broke");
    };
    shell::testing::set_next_scenario(std::move(scenario));
    ::testing::internal::CaptureStderr();
    int code = run_application(shell::testing::make_backend);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(printed, failure.expected_stderr);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(
        StartFailure{"Build", "no display", "", "error while building the Tovenmark desktop app: no display\n"},
        StartFailure{"Tray", std::nullopt, "create_tray", "Failed to setup app: it broke\n"},
        StartFailure{"Window", std::nullopt, "create_window main", "Failed to setup app: it broke\n"}),
    [](const auto& info) { return info.param.name; });

// The deep-link steps at start never stop it.
struct StartLinks {
    std::string name;
    std::optional<std::string> failing_request;
    shell::Result<std::vector<shell::url::Url>> links;
    std::optional<std::string> start_path;
};

class StartLinksTest : public RunApplicationTest, public ::testing::WithParamInterface<StartLinks> {};

TEST_P(StartLinksTest, StoresTheStartPathOrNothing) {
    const StartLinks& row = GetParam();
    auto backend = std::make_shared<RecordingBackend>(program_options(), test_context());
    if (row.failing_request) backend->fail(*row.failing_request, "unavailable");
    backend->set_start_links(row.links);
    shell::AppHandle app = backend->handle();

    auto setup = setup_application(app);
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_EQ(pending_start_path(app.state<AppState>()), row.start_path);
    EXPECT_TRUE(backend->window("main"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartLinksTest,
    ::testing::Values(
        StartLinks{"Link", std::nullopt, std::vector{url("tovenmark://a/b?c")}, "/a/b?c"},
        StartLinks{"RegistrationFails", "register_deep_link_schemes", std::vector{url("tovenmark://a")}, "/a"},
        StartLinks{"LinksUnreadable", "start_links", std::vector{url("tovenmark://a")}, std::nullopt},
        StartLinks{"NoLinks", std::nullopt, std::vector<shell::url::Url>{}, std::nullopt},
        StartLinks{"OtherScheme", std::nullopt, std::vector{url("mailto:a@example.com")}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(RunApplicationTest, SetupLoadsTheSavedSettings) {
    ASSERT_TRUE(save_settings(Settings{.server = Server::staging, .custom_url = "https://x.example"}));
    auto backend = std::make_shared<RecordingBackend>(shell::BuildOptions{}, test_context());
    shell::AppHandle app = backend->handle();
    ASSERT_TRUE(setup_application(app));
    EXPECT_EQ(current_settings(app.state<AppState>()),
              (Settings{.server = Server::staging, .custom_url = "https://x.example"}));
}

// ---- Run events

class RunEventTest : public ::testing::Test {
protected:
    RunEventTest() {
        setup_ok = static_cast<bool>(app.app.create_window(plain_window("other")));
        app.backend->clear_requests();
        // The handler run() would install.
        app.backend->set_run_event_handler(handle_run_event);
    }
    TestApp app;
    bool setup_ok = false;
};

TEST_F(RunEventTest, ClosingTheMainWindowHidesItInstead) {
    EXPECT_TRUE(app.backend->request_close("main"));
    EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"hide main"});
    EXPECT_TRUE(app.backend->window("main"));
}

TEST_F(RunEventTest, WithoutATrayHostClosingMinimizesTheMainWindow) {
    // Hidden, the window could not come back: it stays in the task list. The answer is asked
    // at every close, as hosts come and go.
    app.backend->set_tray_host(false);
    EXPECT_TRUE(app.backend->request_close("main"));
    app.backend->set_tray_host(true);
    EXPECT_TRUE(app.backend->request_close("main"));
    app.backend->set_tray_host(false);
    EXPECT_TRUE(app.backend->request_close("main"));
    EXPECT_EQ(app.backend->requests(), (std::vector<std::string>{"minimize main", "hide main", "minimize main"}));
    EXPECT_TRUE(app.backend->window("main"));
}

TEST_F(RunEventTest, CloseStaysCancelledWhenHidingOrMinimizingFails) {
    app.backend->fail("hide main", "gone");
    app.backend->fail("minimize main", "gone");
    EXPECT_TRUE(app.backend->request_close("main"));
    app.backend->set_tray_host(false);
    EXPECT_TRUE(app.backend->request_close("main"));
    EXPECT_EQ(app.backend->requests(), (std::vector<std::string>{"hide main", "minimize main"}));
}

TEST_F(RunEventTest, ANotificationClickOfTheMainWindowBringsItForward) {
    handle_notification_click(app.app, "main");
    EXPECT_EQ(app.backend->requests(), shows_main_window);
    app.backend->clear_requests();
    handle_notification_click(app.app, "other");
    EXPECT_TRUE(app.backend->requests().empty());
}

TEST_F(RunEventTest, OtherEventsAreLeftToTheShell) {
    ASSERT_TRUE(setup_ok);
    EXPECT_FALSE(app.backend->request_close("other"));
    for (auto kind : {RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}) {
        auto prevented = std::make_shared<bool>(false);
        handle_run_event(app.app, RunEvent(kind, "main", 0, prevented));
        EXPECT_FALSE(*prevented);
    }
    EXPECT_TRUE(app.backend->requests().empty());
}

TEST_F(RunEventTest, AQuitRequestEndsTheProgramWithExitCode0AsTheTraysQuitDoes) {
    handle_run_event(app.app, RunEvent(RunEvent::Kind::QuitRequested));
    EXPECT_EQ(app.backend->exit_requested(), 0);
}

// That a second launch brings the window back, from minimized or hidden, with or without a link,
// is shown on a real window by the deep-link tests (tests/e2e/deep_links). What stays here is what
// a window can't show: the link goes through the deep-link service first.
TEST_F(RunEventTest, SecondLaunchWithALinkGoesThroughTheDeepLinkServiceFirst) {
    app.app.on_open_url(handle_open_url);
    app.backend->clear_requests();
    app.backend->second_instance({"tovenmark-desktop", "tovenmark://invoices/42"}, "/");
    // The start screen shows: the link waits for its hand-over to the server.
    EXPECT_EQ(pending_start_path(app.state), "/invoices/42");
}

// ---- Main window

TEST(MainWindowTest, IsDescribedAsTheStartScreenWindow) {
    TestApp app;
    auto window = app.backend->window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Tovenmark");
    EXPECT_EQ(window->url, "index.html");
    EXPECT_EQ(window->width, 1280);
    EXPECT_EQ(window->height, 820);
    EXPECT_EQ(window->min_width, 960);
    EXPECT_EQ(window->min_height, 600);
    EXPECT_EQ(window->initialization_scripts, std::vector<std::string>{desktop_page_script("0.1.0", platform_name)});
    EXPECT_TRUE(window->on_navigation);
    EXPECT_TRUE(window->on_new_window);
}

TEST(DesktopPageScriptTest, IsExactlyOneLine) {
    EXPECT_EQ(desktop_page_script("0.1.0", "linux"),
              R"(window.tovenmarkDesktop = Object.freeze({ version: "0.1.0", platform: "linux" });)");
    EXPECT_EQ(desktop_page_script("1.0.0-rc.1+build.5", "windows"),
              R"(window.tovenmarkDesktop = Object.freeze({ version: "1.0.0-rc.1+build.5", platform: "windows" });)");
    EXPECT_EQ(desktop_page_script(R"(a"b\c)", "x"),
              R"(window.tovenmarkDesktop = Object.freeze({ version: "a\"b\\c", platform: "x" });)");
}

class ShowMainWindowTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ShowMainWindowTest, AttemptsEveryStepInOrder) {
    TestApp app;
    for (const auto& failing : GetParam()) app.backend->fail(failing, "refused");
    show_main_window(app.app);
    EXPECT_EQ(app.backend->requests(), shows_main_window);
}

INSTANTIATE_TEST_SUITE_P(Failures, ShowMainWindowTest,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"unminimize main"},
                                           std::vector<std::string>{"unminimize main", "show main"},
                                           std::vector<std::string>{"show main", "focus main"}),
    tovenmark::testing::PrintedCaseName());

TEST(ShowMainWindowWithoutWindowTest, DoesNothing) {
    TestApp app(Settings{}, /*with_main_window=*/false);
    show_main_window(app.app);
    EXPECT_TRUE(app.backend->requests().empty());
}

}  // namespace
}  // namespace tovenmark::test
