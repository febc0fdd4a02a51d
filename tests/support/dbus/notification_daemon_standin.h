// The notification daemon's stand-in (notification_daemon.cpp) as the C++ tests start it and read
// what it was asked.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "dbus_test_support.h"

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

}  // namespace dbus_test
