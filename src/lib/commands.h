// The three commands of the start screen: get_settings, set_server and open_server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <shell/app.h>

#include "settings/settings.h"

namespace tovenmark {

// The start screen's whole picture of the native state.
struct SettingsView {
    Server server = Server::production;
    std::string server_url;                 // server_url of the settings, as text
    std::optional<std::string> custom_url;  // as stored
    std::string production_url;             // built-in base URLs, without a trailing "/"
    std::string staging_url;
    std::string version;
};

SettingsView settings_view(const Settings& settings, std::string_view version);
// {"server":…,"serverUrl":…,"customUrl":…,"servers":{"production":…,"staging":…},"version":…}
// in this key order; dump() gives it without white space.
shell::Json settings_view_json(const SettingsView& view);

shell::Result<shell::Json> get_settings(const shell::AppHandle& app);
shell::Result<shell::Json> set_server(const shell::AppHandle& app, Server server,
                                      std::optional<std::string> custom_url);
// Navigates the window with this label (the caller's) to the server, at the pending start path.
shell::Result<shell::Json> open_server(const shell::AppHandle& app, std::string_view window_label);

// The command handler: decodes the arguments and dispatches by name.
shell::Result<shell::Json> handle_command(shell::AppHandle& app, const shell::Invoke& invoke);

}  // namespace tovenmark
