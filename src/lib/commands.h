// The commands of the start screen: get_settings, open_server, and set_server and check_server,
// which answer later.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// Chooses the server ({"server": "production" | "staging" | "custom", "customUrl": text or
// null}): the settings file is written off the main thread, after the choices asked for before
// it, and the new view is answered on the main thread once the file holds it. Undecodable
// arguments and a custom address the check refuses are answered at once; a failed write answers
// "Couldn't save the server: <the system's text>" and leaves the file and the settings in memory
// as they were.
void set_server(const shell::AppHandle& app, const shell::Json& args, shell::CommandResponder respond);
// Navigates the window with this label (the caller's) to the server, at the pending start path.
shell::Result<shell::Json> open_server(const shell::AppHandle& app, std::string_view window_label);

// The address open_server goes to: the start path resolved against the server, or the server
// itself when there is none or it would leave the server's origin.
shell::url::Url handover_target(const shell::url::Url& server, const std::optional<std::string>& start_path);
// The main window begins to load the address open_server would go to now (the pending start path
// left pending), out of sight, while the start screen checks the server; open_server then shows
// it. end_server_load_ahead ends it, leaving nothing of it: the check failed, a link changed the
// start path, another server was chosen.
void load_server_ahead(const shell::AppHandle& app);
void end_server_load_ahead(const shell::AppHandle& app);

// How long the check of the server waits for its answer.
inline constexpr std::chrono::milliseconds server_check_limit{8000};

// The check of the chosen server that the start screen makes before it hands the window over:
// one GET of "/health" on the root of the server's origin, within server_check_limit. It answers
// true for any HTTP answer at all, whatever its status, body or headers (a server that guards its
// answers from other origins answers all the same), and false when none came: no connection, a
// name that doesn't resolve, a certificate that isn't trusted, no answer in time.
void check_server(const shell::AppHandle& app, shell::CommandResponder respond);
// The same check made at the start, as soon as the settings are read, beside the page loaded ahead:
// the start screen's first check of the same server takes its answer (when it is at most a few
// seconds old) instead of asking the server again, so that the server sees the check and the page
// at about the same time. Once for the run.
void check_server_ahead(const shell::AppHandle& app);
// Whether the start screen's first check has reached the program and taken that check's answer,
// or waits for it.
bool check_ahead_taken(const shell::AppHandle& app);

// The program's commands that answer later, by name: check_server and set_server.
std::vector<std::pair<std::string, shell::DeferredCommandHandler>> deferred_commands();

// The command handler of the others: decodes the arguments and dispatches by name.
shell::Result<shell::Json> handle_command(shell::AppHandle& app, const shell::Invoke& invoke);

}  // namespace tovenmark
