// The notification service's commands as pages call them, whichever display is under the
// service: the recording one of the unit tests or the desktop's daemon of the integration tests.
// One table, so that both test the same promise.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <shell/app.h>

namespace tovenmark::testing {

// Every command the service serves, in the order of its command map.
inline const std::vector<std::string> notification_command_names = {
    "notification:batch",
    "notification:cancel",
    "notification:check_permissions",
    "notification:create_channel",
    "notification:delete_channel",
    "notification:get_active",
    "notification:get_pending",
    "notification:is_permission_granted",
    "notification:list_channels",
    "notification:notify",
    "notification:permission_state",
    "notification:register_action_types",
    "notification:register_listener",
    "notification:remove_active",
    "notification:request_permission",
    "notification:show",
};

// The arguments the commands below are called with: whatever they name, nothing of it is looked at.
inline shell::Json ignored_notification_arguments() { return {{"id", "x"}, {"channel", {{"id", "c"}}}}; }

// The commands with nothing to do on a desktop, and their answers: those of a desktop without
// pending notifications or channels, where the user has allowed notifications, with none shown
// yet. None of them asks the display anything.
inline const std::vector<std::pair<std::string, shell::Json>> notification_answers_without_the_display = {
    {"notification:get_pending", shell::Json::array()},
    {"notification:list_channels", shell::Json::array()},
    {"notification:create_channel", nullptr},
    {"notification:delete_channel", nullptr},
    {"notification:register_action_types", nullptr},
    {"notification:register_listener", nullptr},
    {"notification:is_permission_granted", true},
    {"notification:permission_state", "granted"},
    {"notification:request_permission", "granted"},
    {"notification:check_permissions", {{"display", "granted"}}},
    {"notification:get_active", shell::Json::array()},
};

}  // namespace tovenmark::testing
