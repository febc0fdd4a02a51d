/*
 * Runs a GTK application with a test body inside a private home. SetUp makes the home before
 * anything else starts. A test then calls run(), which builds the shell, stays in its main loop
 * and posts the body there once Ready arrives. The hooks made at the end open the window that js()
 * questions by its label, and TearDown takes things down in reverse order.
 */
#include "harness.h"

#include <cstdlib>

#include "page_script.h"

namespace shell_gtk_test {

nlohmann::json js(const shell::AppHandle& app, std::string_view body, std::string_view label) {
    return tovenmark::testing::page_answer(app, body, label);
}

void ShellTest::SetUp() {
    test_home_.emplace("shell-gtk-test");
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_TRUE(*test_home_);
    home_ = test_home_->path();
}

void ShellTest::TearDown() {
    // The window manager has to stop while the home's folder still exists; resetting test_home_
    // removes it.
    if (window_manager_) window_manager_->stop();
    window_manager_.reset();
    test_home_.reset();
}

void ShellTest::start_window_manager() {
    if (window_manager_) return;
    auto started = tovenmark::testing::start_window_manager();
    ASSERT_TRUE(started) << started.error();
    window_manager_.emplace(std::move(*started));
}

std::vector<shell::Service> ShellTest::all_services() {
    return {
        shell::services::SingleInstance{
            [](shell::AppHandle&, const std::vector<std::string>&, const std::string&) {}},
        shell::services::DeepLink{},
        shell::services::Notification{},
        shell::services::Opener{},
        shell::services::WindowState{shell::WindowStateFlags::all()},
    };
}

int ShellTest::run(Run run) {
    shell::Builder builder = shell::Builder::with_defaults();
    for (auto& service : run.services) builder.service(std::move(service));
    if (run.commands) builder.command_handler(run.commands);
    if (run.setup) builder.setup(run.setup);
    auto app = builder.build(std::move(run.context), shell::gtk::make_backend);
    if (!app) {
        ADD_FAILURE() << "the shell can't be built: " << app.error();
        return -1;
    }
    auto body = std::move(run.body);
    auto on_event = std::move(run.on_event);
    return app->run([body, on_event](shell::AppHandle& handle, const shell::RunEvent& event) {
        if (on_event) on_event(handle, event);
        if (event.kind() == shell::RunEvent::Kind::Ready) {
            // The posted closure runs after this callback has returned, so it keeps its own handle
            // instead of the reference.
            shell::AppHandle app = handle;
            gt::post([body, app]() mutable {
                if (body) body(app);
                app.exit(0);
            });
        }
    });
}

shell::Result<void> open_main_window(shell::AppHandle& app) { return open_main_window_on("index.html")(app); }

std::function<shell::Result<void>(shell::AppHandle&)> open_main_window_on(std::string url) {
    // The hook owns the address because it runs later, during set-up, when the caller's string may
    // be gone.
    return [url = std::move(url)](shell::AppHandle& app) -> shell::Result<void> {
        auto window = app.create_window(main_window(url));
        if (!window) return std::unexpected(window.error());
        return {};
    };
}

}  // namespace shell_gtk_test
