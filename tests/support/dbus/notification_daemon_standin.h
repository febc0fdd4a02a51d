// The notification daemon's stand-in (notification_daemon.cpp) as the C++ tests start it and read
// what it was asked, alone or with the rest of the desktop's side (DesktopStandIns).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "dbus_test_support.h"
#include "launcher_entry_listener.h"

namespace dbus_test {

// The stand-in on the connection's bus as org.freedesktop.Notifications, with its arguments
// (--record <file>, --hold <methods>, ...); nothing when it didn't start.
inline std::optional<StandIn> start_notification_daemon(GDBusConnection* connection,
                                                        std::vector<std::string> arguments = {}) {
    return StandIn::start(connection, NOTIFICATION_DAEMON_STANDIN, "org.freedesktop.Notifications",
                          std::move(arguments));
}

// What a stand-in started with --record <file> was asked so far: one call a line of the file.
inline std::vector<nlohmann::json> recorded_calls(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<nlohmann::json> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line, nullptr, false));
    return calls;
}

// The desktop's side of the session bus for a test of the real program: a connection of its own,
// the notification daemon's stand-in recording every call into `record`, and a launcher that
// hears the badge count and the download progress. started() says whether all of it is there.
class DesktopStandIns {
public:
    explicit DesktopStandIns(std::filesystem::path record)
        : record_(std::move(record)), connection_(private_session_connection()) {
        if (!connection_) return;
        daemon_ = start_notification_daemon(connection_.get(), {"--record", record_.string()});
        launcher_.emplace(connection_.get());
    }

    bool started() const { return connection_ && daemon_; }
    GDBusConnection* connection() const { return connection_.get(); }
    // What the daemon was asked so far.
    std::vector<nlohmann::json> notifications() const { return recorded_calls(record_); }
    // The launcher's Update signals so far (those the main loop has handed out).
    const std::vector<LauncherUpdate>& updates() const { return launcher_->updates(); }

private:
    std::filesystem::path record_;
    Object<GDBusConnection> connection_;
    std::optional<StandIn> daemon_;
    std::optional<LauncherEntryListener> launcher_;
};

}  // namespace dbus_test
