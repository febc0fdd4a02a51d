// The fixture of the D-Bus tests: each test runs on its own private session bus (ctest starts
// every test under dbus-run-session) with a connection of its own that plays the desktop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dbus_test_support.h>

#include "service_app.h"
#include "notification_daemon_standin.h"

namespace dbus_test {

class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "these tests need a private session bus: run them under dbus-run-session";
        desktop_ = private_session_connection();
        ASSERT_TRUE(desktop_) << "can't connect to the session bus";
    }

    GDBusConnection* desktop() const { return desktop_.get(); }

    std::optional<StandIn> start_watcher() {
        return StandIn::start(desktop(), STATUS_NOTIFIER_WATCHER_STANDIN, "org.kde.StatusNotifierWatcher");
    }
    std::optional<StandIn> start_notification_daemon(std::vector<std::string> arguments = {}) {
        return dbus_test::start_notification_daemon(desktop(), std::move(arguments));
    }

private:
    Object<GDBusConnection> desktop_;
};

}  // namespace dbus_test
