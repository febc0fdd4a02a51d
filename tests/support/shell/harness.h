// What the integration tests of the GTK backend share: a home of their own, a window manager
// when a test needs one, and a way to run the application with a test body on its main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <shell/app.h>

#include "harness_assets.h"
#include "process.h"
#include "test_home.h"
#include "testing_access.h"

namespace shell_gtk_test {

namespace gt = shell::gtk::testing;
using namespace std::chrono_literals;

// The script's answer, or {"script-error": text} when it had none. The order of an object's
// keys is not kept on the way out of the page, so answers compare as unordered objects.
nlohmann::json js(const shell::AppHandle& app, std::string_view body, std::string_view label = "main");

// Opens a window like the program's main window (main_window) on its usual page: a set-up hook
// for ShellTest::run. open_main_window_on makes one for another page.
shell::Result<void> open_main_window(shell::AppHandle& app);
std::function<shell::Result<void>(shell::AppHandle&)> open_main_window_on(std::string url);

// A fresh HOME with its XDG folders for every test, and a window manager on request.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a window manager on the test's display and waits until it runs.
    void start_window_manager();

    // The services of the program, in its order.
    static std::vector<shell::Service> all_services();

    // Builds the application and runs it: `setup` as the set-up hook (creating the windows),
    // then, once the loop hands out Ready, `body` on the main loop; the application exits with
    // code 0 when the body returns, unless the body ended it already. Returns run()'s exit code.
    struct Run {
        std::vector<shell::Service> services = all_services();
        shell::CommandHandler commands = {};
        std::function<shell::Result<void>(shell::AppHandle&)> setup = {};
        std::function<void(shell::AppHandle&, const shell::RunEvent&)> on_event = {};
        std::function<void(shell::AppHandle&)> body = {};
        shell::Context context = test_context();
    };
    int run(Run run);

    std::optional<tovenmark::testing::TestHome> test_home_;
    std::filesystem::path home_;
    std::filesystem::path config_home() const { return home_ / "config"; }
    std::filesystem::path data_home() const { return home_ / "data"; }

private:
    std::optional<tovenmark::testing::Process> window_manager_;
};

}  // namespace shell_gtk_test
