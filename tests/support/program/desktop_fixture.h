// What the tests of the real program with the desktop's side of the session bus share: a home of
// their own, the notification daemon's stand-in recording into it and a launcher listening for
// the badge and progress (DesktopStandIns), and the program's shell built and run as the program
// does. The tests run under a session bus of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <notification_daemon_standin.h>
#include <shell/app.h>

#include "program/run.h"
#include "test_home.h"
#include "testing_access.h"

namespace desktop_test {

namespace gt = shell::gtk::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;

class ProgramOnDesktopTest : public ::testing::Test {
protected:
    // `home_name` names the test's home folder.
    explicit ProgramOnDesktopTest(std::string home_name) : home_name_(std::move(home_name)) {}

    void SetUp() override {
        ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        test_home_.emplace(home_name_);
        ASSERT_TRUE(*test_home_);
        home_ = test_home_->path();

        desktop_.emplace(record_file());
        ASSERT_TRUE(desktop_->started()) << "the notification daemon stand-in did not start";
    }

    void TearDown() override {
        desktop_.reset();
        test_home_.reset();
    }

    // Where the daemon's stand-in records what it is asked.
    std::filesystem::path record_file() const { return home_ / "notifications.jsonl"; }

    // The program's shell, built and run as the program does (run.h); `body` runs on the main
    // loop once the loop is ready, and the program exits with 0 when it returns.
    static int run_program(std::function<void(shell::AppHandle&)> body) {
        return tovenmark::testing::run_program(std::move(body));
    }

    // The launcher's updates so far, after a round trip that lets any signal sent before it
    // arrive.
    const std::vector<dbus_test::LauncherUpdate>& updates_after_sync() {
        dbus_test::sync_with_bus(desktop_->connection());
        gt::run_for(50ms);  // lets the signal callbacks that the round trip brought in run
        return desktop_->updates();
    }

    std::optional<tovenmark::testing::TestHome> test_home_;
    std::filesystem::path home_;
    std::optional<dbus_test::DesktopStandIns> desktop_;

private:
    std::string home_name_;
};

}  // namespace desktop_test
