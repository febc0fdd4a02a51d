// The program run in the test's process as it runs for a user: the shell that application_builder
// makes, on the GTK backend, with the program's own run-event handler, and a test body on its main
// loop. run_on_server_page is what most tests of the real window begin with: the start screen
// checks the chosen server and hands the window over to its root page, and the body runs there.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <shell/app.h>

#include "lib/startup.h"
#include "page_script.h"
#include "test_home.h"

namespace tovenmark::testing {

struct ProgramRun {
    // The shell's context (the compiled one unless a test changes it).
    shell::Context context = tovenmark::compiled_context();
    // Sees every run event after the program's handler has.
    std::function<void(shell::AppHandle&, const shell::RunEvent&)> on_event;
    // How long run_on_server_page waits for the server's page. Generous: the machine may be busy.
    std::chrono::milliseconds page_limit = std::chrono::seconds(90);
};

// Runs the program; once the loop hands out Ready, `body` runs on the main loop, and the program
// exits with 0 when it returns (unless it has ended already). Answers the exit code of the run;
// -1, and a failure, when the shell can't be built.
inline int run_program(std::function<void(shell::AppHandle&)> body, ProgramRun run = {}) {
    auto app = tovenmark::application_builder().build(std::move(run.context), shell::gtk::make_backend);
    if (!app) {
        ADD_FAILURE() << "the program's shell can't be built: " << app.error();
        return -1;
    }
    return app->run([body = std::move(body), on_event = std::move(run.on_event)](shell::AppHandle& handle,
                                                                                   const shell::RunEvent& event) {
        tovenmark::handle_run_event(handle, event);
        if (on_event) on_event(handle, event);
        if (event.kind() != shell::RunEvent::Kind::Ready) return;
        shell::gtk::testing::post([body, app = handle]() mutable {
            body(app);
            app.exit(0);
        });
    });
}

// Names `server_origin` as the custom server in the home's settings and runs the program (as
// run_program does); the body runs once the main window shows the server's root page, loaded.
// When it never does, the test fails and the body doesn't run.
inline int run_on_server_page(const TestHome& home, std::string_view server_origin,
                              std::function<void(shell::AppHandle&)> body, ProgramRun run = {}) {
    home.write_custom_server(server_origin);
    const std::string page = std::string(server_origin) + "/";
    const auto limit = run.page_limit;
    return run_program([&page, limit, body = std::move(body)](shell::AppHandle& app) {
        if (!shell::gtk::testing::wait_until([&] { return main_window_shows(app, page); }, limit)) {
            ADD_FAILURE() << "the window never showed " << page << "; it shows " << window_address(app);
            return;
        }
        body(app);
    }, std::move(run));
}

}  // namespace tovenmark::testing
