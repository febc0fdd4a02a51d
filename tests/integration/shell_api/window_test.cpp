// Windows: size and minimum, closing, coming back from minimized and hidden, requests from other
// threads.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include "harness.h"

namespace shell_gtk_test {
namespace {

using shell::AppHandle;
using shell::RunEvent;

class WindowTest : public ShellTest {};
using tovenmark::testing::own_web_processes;

TEST_F(WindowTest, OpensAtItsInnerSizeAndCannotBeMadeSmallerThanItsMinimum) {
    run({.setup = open_main_window, .body = [](AppHandle& app) {
             ASSERT_TRUE(gt::wait_until([&] {
                 auto flags = gt::window_flags(app, "main");
                 return flags && flags->mapped;
             }));
             ASSERT_TRUE(gt::wait_until([&] {
                 auto view = gt::web_view_allocation(app, "main");
                 return view && view->width == 1280 && view->height == 820;
             })) << "web view " << gt::web_view_allocation(app, "main")->width << "x"
                 << gt::web_view_allocation(app, "main")->height;
             auto inner = gt::geometry(app, "main");
             EXPECT_EQ(inner->width, 1280);
             EXPECT_EQ(inner->height, 820);
             EXPECT_EQ(gt::window_title(app, "main"), "Tovenmark");
             EXPECT_EQ(gt::window_has_icon(app, "main"), true);

             gt::resize(app, "main", 100, 100);
             EXPECT_TRUE(gt::wait_until([&] {
                 auto size = gt::geometry(app, "main");
                 return size->width != 1280 || size->height != 820;
             }));
             gt::run_for(300ms);
             auto smallest = gt::geometry(app, "main");
             EXPECT_EQ(smallest->width, 960);
             EXPECT_EQ(smallest->height, 600);
             auto view = gt::web_view_allocation(app, "main");
             EXPECT_EQ(view->width, 960);
             EXPECT_EQ(view->height, 600);
         }});
}

TEST_F(WindowTest, AClosePreventedByTheHandlerKeepsTheWindowAndItsPage) {
    std::vector<std::string> close_requests;
    int exit_requests = 0;
    auto on_event = [&](AppHandle& app, const RunEvent& event) {
        if (event.kind() == RunEvent::Kind::ExitRequested) ++exit_requests;
        if (event.kind() != RunEvent::Kind::CloseRequested) return;
        close_requests.push_back(event.window_label());
        // Like the program: the main window is only hidden; other windows close.
        if (event.window_label() == "main") {
            event.prevent_close();
            ASSERT_TRUE(app.get_window("main")->hide());
        }
    };
    auto setup = [](AppHandle& app) -> shell::Result<void> {
        if (auto main = open_main_window(app); !main) return main;
        shell::WindowConfig other = main_window("second.html");
        other.label = "other";
        if (auto window = app.create_window(other); !window) return std::unexpected(window.error());
        return {};
    };
    const int code = run({.setup = setup, .on_event = on_event, .body = [&](AppHandle& app) {
        ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
        ASSERT_TRUE(gt::evaluate(app, "main", "window.marker = 42; return true;"));

        gt::request_close(app, "other");
        EXPECT_TRUE(gt::wait_until([&] { return !app.get_window("other"); }));

        gt::request_close(app, "main");
        ASSERT_TRUE(gt::wait_until([&] { return !gt::window_flags(app, "main")->visible; }));
        gt::run_for(300ms);
        ASSERT_TRUE(app.get_window("main")) << "a prevented close keeps the window";
        EXPECT_EQ(exit_requests, 0) << "the application goes on while a window is left";

        ASSERT_TRUE(app.get_window("main")->show());
        ASSERT_TRUE(gt::wait_until([&] { return gt::window_flags(app, "main")->mapped; }));
        EXPECT_EQ(js(app, "return window.marker;"), nlohmann::json(42));
    }});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(close_requests, (std::vector<std::string>{"other", "main"}));
}

TEST_F(WindowTest, ClosingTheLastWindowEndsTheApplication) {
    std::vector<RunEvent::Kind> events;
    const int code = run({.setup = open_main_window,
                          .on_event = [&](AppHandle&, const RunEvent& event) { events.push_back(event.kind()); },
                          .body = [&](AppHandle& app) {
                              ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
                              gt::request_close(app, "main");
                              EXPECT_TRUE(gt::wait_until([&] { return !app.get_window("main"); }));
                          }});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(events, (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::CloseRequested,
                                                   RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
}

TEST_F(WindowTest, AMinimizedAndHiddenWindowComesBackWithUnminimizeShowAndFocus) {
    start_window_manager();
    run({.setup = open_main_window, .body = [](AppHandle& app) {
             ASSERT_TRUE(gt::wait_until([&] { return gt::window_flags(app, "main")->active; }));
             gt::minimize(app, "main");
             ASSERT_TRUE(gt::wait_until([&] { return gt::window_flags(app, "main")->minimized; }));
             auto window = app.get_window("main");
             ASSERT_TRUE(window->hide());
             ASSERT_TRUE(gt::wait_until([&] { return !gt::window_flags(app, "main")->mapped; }));

             EXPECT_TRUE(window->unminimize());
             EXPECT_TRUE(window->show());
             EXPECT_TRUE(window->set_focus());
             EXPECT_TRUE(gt::wait_until([&] {
                 auto flags = gt::window_flags(app, "main");
                 return flags->visible && flags->mapped && !flags->minimized && flags->active;
             })) << "visible " << gt::window_flags(app, "main")->visible << ", minimized "
                 << gt::window_flags(app, "main")->minimized << ", active " << gt::window_flags(app, "main")->active;
         }});
}

TEST_F(WindowTest, RequestsFromAnotherThreadRunOnTheMainThreadInOrder) {
    run({.setup = open_main_window, .body = [](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             const auto main_thread = std::this_thread::get_id();
             std::vector<int> order;
             bool all_on_main = true;
             std::atomic<bool> done = false;
             shell::Result<shell::url::Url> address = std::unexpected("not asked");
             std::thread worker([&] {
                 auto window = app.get_window("main");
                 for (int i = 0; i < 50; ++i) {
                     app.run_on_main_thread([&, i] {
                         order.push_back(i);
                         all_on_main = all_on_main && std::this_thread::get_id() == main_thread;
                     });
                     if (i == 10) (void)window->hide();
                     if (i == 20) (void)window->show();
                 }
                 // Waits for the main thread's answer, after everything asked before it.
                 address = window->url();
                 app.run_on_main_thread([&] { done = true; });
             });
             // A request from the main thread itself runs at once.
             bool ran_at_once = false;
             app.run_on_main_thread([&] { ran_at_once = true; });
             EXPECT_TRUE(ran_at_once);

             ASSERT_TRUE(gt::wait_until([&] { return done.load(); }));
             worker.join();
             std::vector<int> expected(50);
             for (int i = 0; i < 50; ++i) expected[i] = i;
             EXPECT_EQ(order, expected);
             EXPECT_TRUE(all_on_main);
             ASSERT_TRUE(address) << address.error();
             EXPECT_EQ(address->href(), "app://localhost/index.html");
             EXPECT_TRUE(gt::window_flags(app, "main")->visible) << "hide, then show, in the order asked";
         }});
}

TEST_F(WindowTest, APageWhoseWebProcessDiesIsLoadedAgainButNotInALoop) {
    run({.setup = open_main_window, .body = [](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             ASSERT_TRUE(gt::evaluate(app, "main", "window.marker = 42; return true;"));
             const std::string address = app.get_window("main")->url()->href();

             // (Beside the page's own, the window's web view readied for the web has one.)
             auto kill_web_process = [] {
                 const std::vector<pid_t> processes = own_web_processes();
                 ASSERT_FALSE(processes.empty());
                 for (pid_t process : processes) ASSERT_EQ(kill(process, SIGKILL), 0);
             };
             // A crash: the page comes back, fresh, at the same address.
             int loads = gt::finished_loads(app, "main");
             kill_web_process();
             ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
             EXPECT_EQ(app.get_window("main")->url()->href(), address);
             EXPECT_EQ(js(app, "return window.marker === undefined;"), nlohmann::json(true));

             // Another one right after the reload: not reloaded again.
             loads = gt::finished_loads(app, "main");
             kill_web_process();
             gt::run_for(2s);
             EXPECT_EQ(gt::finished_loads(app, "main"), loads);
             EXPECT_TRUE(own_web_processes().empty());
         }});
}

TEST_F(WindowTest, RequestsForAWindowThatDoesNotExistFailWithAText) {
    run({.setup = open_main_window, .body = [](AppHandle& app) {
             auto main = app.get_window("main");
             ASSERT_TRUE(main);
             EXPECT_FALSE(app.get_window("nope"));
             ASSERT_TRUE(app.create_window(main_window()).error().find("already exists") != std::string::npos);

             // A window handle whose window has gone: every request fails, none crashes.
             gt::request_close(app, "main");
             // (the last window: the application is asked to end, the body still runs)
             ASSERT_TRUE(gt::wait_until([&] { return !app.get_window("main"); }));
             auto address = shell::url::Url::parse("app://localhost/second.html");
             std::vector<shell::Result<void>> results = {main->show(), main->hide(), main->unminimize(),
                                                         main->set_focus(), main->navigate(*address)};
             for (const auto& result : results) {
                 ASSERT_FALSE(result);
                 EXPECT_NE(result.error().find("main"), std::string::npos) << result.error();
             }
             EXPECT_FALSE(main->url());
         }});
}

}  // namespace
}  // namespace shell_gtk_test
