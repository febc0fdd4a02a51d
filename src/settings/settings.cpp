#include "settings/settings.h"

#include <system_error>

#include <shell/util/files.h>
#include <shell/util/json.h>
#include <shell/util/paths.h>
#include <shell/utf8.h>

#include "lib/config.h"
#include "lib/server_address.h"

namespace tovenmark {

namespace {

using shell::Json;

constexpr std::string_view file_name = "settings.json";

// Far above any settings file, which holds two keys: a text past these is no record.
constexpr shell::JsonLimits file_limits{.bytes = shell::small_file_limit, .depth = 64, .keys = 10'000};

// The server field: one of the three text forms, or an object whose only key is one of them with
// a null value.
std::optional<Server> read_server(const Json& value) {
    if (value.is_string()) return parse_server(value.get_ref<const std::string&>());
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        return parse_server(value.begin().key());
    }
    return std::nullopt;
}

// The customUrl field: a string, or null for none.
std::optional<std::optional<std::string>> read_custom_url(const Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
    return std::nullopt;
}

// A stored address that the address check would refuse (a hand-edited "app://localhost" would
// show the start screen inside itself, an "ipc:" one would go to the opener) counts as no address,
// so the custom choice falls back to production. An address the check accepts is kept as stored.
Settings without_unusable_address(Settings settings) {
    if (settings.custom_url && !check_server_address(*settings.custom_url)) settings.custom_url.reset();
    return settings;
}

}  // namespace

std::string_view server_text(Server server) {
    switch (server) {
        case Server::production: return "production";
        case Server::staging: return "staging";
        case Server::custom: return "custom";
    }
    return "production";
}

std::optional<Server> parse_server(std::string_view text) {
    if (text == "production") return Server::production;
    if (text == "staging") return Server::staging;
    if (text == "custom") return Server::custom;
    return std::nullopt;
}

std::optional<std::filesystem::path> settings_path() {
    auto folder = shell::user_config_dir();
    if (!folder) return std::nullopt;
    return *folder / std::string(config::identifier) / std::string(file_name);
}

std::string render_settings(const Settings& settings) {
    std::string text = "{\n  \"server\": \"";
    text += server_text(settings.server);
    text += "\",\n  \"customUrl\": ";
    if (settings.custom_url) {
        text += Json(*settings.custom_url).dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
        text += "null";
    }
    text += "\n}";
    return text;
}

std::optional<Settings> parse_settings(std::string_view bytes) {
    if (!shell::utf8::is_valid(bytes)) return std::nullopt;
    // The parser below would skip a byte-order mark; the file format has none.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;

    // Only a key twice in the record itself makes it ambiguous; the record skips what is inside
    // other keys' values.
    auto document = shell::parse_json(bytes, file_limits, shell::DuplicateKeys::refused_at_top_level);
    if (!document) return std::nullopt;
    const Json& value = *document;

    Settings settings;
    if (value.is_object()) {
        if (auto it = value.find("server"); it != value.end()) {
            auto server = read_server(*it);
            if (!server) return std::nullopt;
            settings.server = *server;
        }
        if (auto it = value.find("customUrl"); it != value.end()) {
            auto custom_url = read_custom_url(*it);
            if (!custom_url) return std::nullopt;
            settings.custom_url = std::move(*custom_url);
        }
        return without_unusable_address(std::move(settings));
    }
    if (value.is_array()) {
        if (value.size() > 2) return std::nullopt;
        if (value.size() >= 1) {
            auto server = read_server(value[0]);
            if (!server) return std::nullopt;
            settings.server = *server;
        }
        if (value.size() == 2) {
            auto custom_url = read_custom_url(value[1]);
            if (!custom_url) return std::nullopt;
            settings.custom_url = std::move(*custom_url);
        }
        return without_unusable_address(std::move(settings));
    }
    return std::nullopt;
}

Settings load_settings() {
    auto path = settings_path();
    if (!path) return {};
    // A file that can't be read as a small regular file is a broken one: the defaults, and the
    // file is left as it is.
    auto bytes = shell::read_small_file(*path);
    if (!bytes) return {};
    return parse_settings(*bytes).value_or(Settings{});
}

shell::Result<void> save_settings(const Settings& settings) {
    auto path = settings_path();
    if (!path) return std::unexpected(std::string("no config folder on this system"));
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error) return std::unexpected(error.message());
    // A failed write leaves the previous file exactly as it was.
    return shell::write_file_atomically(*path, render_settings(settings));
}

shell::url::Url server_url(const Settings& settings) {
    std::string_view text = config::production_base_url;
    switch (settings.server) {
        case Server::production: break;
        case Server::staging: text = config::staging_base_url; break;
        case Server::custom:
            if (settings.custom_url) text = *settings.custom_url;
            break;
    }
    if (auto url = shell::url::Url::parse(text)) return *url;
    return *shell::url::Url::parse(config::production_base_url);
}

}  // namespace tovenmark
