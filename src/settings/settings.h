// The persisted server choice and its file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <shell/result.h>
#include <shell/url.h>

namespace tovenmark {

enum class Server { production, staging, custom };

struct Settings {
    Server server = Server::production;
    std::optional<std::string> custom_url;
    bool operator==(const Settings&) const = default;
};

std::string_view server_text(Server server);
std::optional<Server> parse_server(std::string_view text);

// The full path of settings.json, or nothing when the configuration folder can't be determined.
std::optional<std::filesystem::path> settings_path();
// Never fails: a missing or broken file gives the defaults.
Settings load_settings();
shell::Result<void> save_settings(const Settings& settings);
// The file's exact text for a record.
std::string render_settings(const Settings& settings);
// Strict all-or-nothing parse of the file's bytes; nothing when they are not a valid record. A
// stored address that the server address check refuses reads as no address.
std::optional<Settings> parse_settings(std::string_view bytes);
// The effective server URL; falls back to the production base URL.
shell::url::Url server_url(const Settings& settings);

}  // namespace tovenmark
