// Resolving the permission documents into lists of grants, and checking a call against them.
#include <shell/permissions.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include <shell/assets.h>
#include <shell/url.h>

namespace shell {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// The shell's own table.

constexpr std::array<std::string_view, 16> notification_commands = {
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

constexpr std::array<std::string_view, 1> badge_count_commands = {"window:set_badge_count"};

// Commands of services that exist in the shell but that no permission grants: the opener, the
// deep-link service and the window-state service are driven from native code only.
constexpr std::array<std::string_view, 3> native_only_commands = {
    "opener:open_url",
    "deep-link:get_current",
    "window-state:save_window_state",
};

// The shell's default set: the commands the shell offers pages of its own, beyond the services.
// It is empty. The global object's invoke is plain transport and calls nothing by itself, and
// the service page scripts call their own services' commands (the notification script's
// listeners go through notification:register_listener). A command belongs here only once the
// shell answers it and one of its page scripts calls it.
constexpr std::span<const std::string_view> core_default_commands{};

constexpr std::array<ShellPermission, 3> shell_permission_table = {{
    {"core:default", core_default_commands},
    {"notification:default", notification_commands},
    {"window:allow-set-badge-count", badge_count_commands},
}};

constexpr auto shell_command_table = [] {
    std::array<std::string_view, core_default_commands.size() + notification_commands.size() +
                                     badge_count_commands.size() + native_only_commands.size()>
        all{};
    auto out = all.begin();
    for (auto command : core_default_commands) *out++ = command;
    for (auto command : notification_commands) *out++ = command;
    for (auto command : badge_count_commands) *out++ = command;
    for (auto command : native_only_commands) *out++ = command;
    return all;
}();

// ---------------------------------------------------------------------------------------------
// Resolving.

struct Grant {
    std::set<std::string, std::less<>> allow;
    std::set<std::string, std::less<>> deny;
};

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool is_program_command(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A description of where in the documents something is, for messages.
struct Place {
    std::string_view document;
    std::string what;  // "permission allow-get-settings", "list start-screen"
    std::string text() const {
        std::string out = "permission document ";
        out += document;
        if (!what.empty()) out += ", " + what;
        return out;
    }
};

std::unexpected<std::string> failure(const Place& place, std::string_view problem) {
    return std::unexpected(place.text() + ": " + std::string(problem));
}

Result<void> only_members(const json& object, const Place& place,
                                              std::initializer_list<std::string_view> members) {
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(members, key) == members.end()) {
            return failure(place, "unknown member \"" + key + "\"");
        }
    }
    return {};
}

Result<std::string> text_member(const json& object, std::string_view key,
                                                    const Place& place) {
    auto it = object.find(key);
    if (it == object.end()) return failure(place, "missing \"" + std::string(key) + "\"");
    if (!it->is_string()) return failure(place, "\"" + std::string(key) + "\" must be a string");
    return it->get<std::string>();
}

Result<std::vector<std::string>> texts_member(const json& object,
                                                                  std::string_view key,
                                                                  const Place& place) {
    auto it = object.find(key);
    if (it == object.end()) return failure(place, "missing \"" + std::string(key) + "\"");
    std::string problem = "\"" + std::string(key) + "\" must be a non-empty array of strings";
    if (!it->is_array() || it->empty()) return failure(place, problem);
    std::vector<std::string> texts;
    for (const auto& item : *it) {
        if (!item.is_string()) return failure(place, problem);
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

// Calls are judged by the caller's origin alone (the Origin header carries no path), so a page
// pattern names https origins and covers every page of the origins it matches: a path of "/"
// (what an omitted path becomes) or a wildcard, and no query or fragment, or wildcards there.
Result<url::UrlPattern> page_pattern(const std::string& text, const Place& place) {
    auto pattern = url::UrlPattern::parse(text);
    if (!pattern) return failure(place, "page pattern \"" + text + "\" is not a valid URL pattern");
    if (pattern->protocol() != "https") {
        return failure(place, "page pattern \"" + text + "\" must be for https pages");
    }
    auto any = [](const std::string& part, std::string_view omitted) { return part == omitted || part == "*"; };
    bool whole_origin = (any(pattern->pathname(), "/") || pattern->pathname() == "/*") &&
                        any(pattern->search(), "") && any(pattern->hash(), "");
    if (!whole_origin) {
        return failure(place, "page pattern \"" + text +
                                  "\" must name origins only, without a path, query or fragment");
    }
    return *pattern;
}

const ShellPermission* find_shell_permission(std::string_view identifier) {
    auto it = std::ranges::find(shell_permission_table, identifier, &ShellPermission::identifier);
    return it == shell_permission_table.end() ? nullptr : &*it;
}

}  // namespace

// The resolved lists, in document order.
struct AccessControl::Resolved {
    struct List {
        std::string identifier;
        std::vector<std::string> windows;
        bool builtin = false;                   // covers the shell's own origin
        std::vector<url::UrlPattern> patterns;  // covers https origins matching one of these
        Grant grant;
    };
    std::vector<List> lists;
};

std::span<const ShellPermission> shell_permissions() { return shell_permission_table; }

std::span<const std::string_view> shell_commands() { return shell_command_table; }

namespace {

using Resolved = AccessControl::Resolved;

Result<void> read_permission(const json& entry, std::string_view document,
                                                 std::map<std::string, Grant, std::less<>>& permissions) {
    Place place{document, "a permission"};
    if (!entry.is_object()) return failure(place, "must be an object");
    auto identifier = text_member(entry, "identifier", place);
    if (!identifier) return std::unexpected(identifier.error());
    place.what = "permission " + *identifier;
    if (!is_identifier(*identifier)) {
        return failure(place, "the identifier must be lower case letters, digits and hyphens");
    }
    if (auto members = only_members(entry, place, {"identifier", "description", "allow", "deny"}); !members) {
        return members;
    }
    if (auto description = entry.find("description"); description != entry.end() && !description->is_string()) {
        return failure(place, "\"description\" must be a string");
    }
    bool has_allow = entry.contains("allow");
    if (has_allow == entry.contains("deny")) return failure(place, "give exactly one of \"allow\" and \"deny\"");
    auto commands = texts_member(entry, has_allow ? "allow" : "deny", place);
    if (!commands) return std::unexpected(commands.error());

    Grant grant;
    for (const auto& command : *commands) {
        if (!is_program_command(command)) {
            return failure(place, "\"" + command +
                                      "\" is not a command of the program (letters, digits and underscores)");
        }
        (has_allow ? grant.allow : grant.deny).insert(command);
    }
    if (!permissions.emplace(*identifier, std::move(grant)).second) {
        return failure(place, "the identifier is defined twice");
    }
    return {};
}

Result<Resolved::List> read_list(const json& entry, std::string_view document,
                                                     const std::map<std::string, Grant, std::less<>>& permissions) {
    Place place{document, "a permission list"};
    if (!entry.is_object()) return failure(place, "must be an object");
    auto identifier = text_member(entry, "identifier", place);
    if (!identifier) return std::unexpected(identifier.error());
    place.what = "list " + *identifier;
    if (!is_identifier(*identifier)) {
        return failure(place, "the identifier must be lower case letters, digits and hyphens");
    }
    if (auto members = only_members(entry, place, {"identifier", "description", "windows", "pages", "permissions"});
        !members) {
        return std::unexpected(members.error());
    }
    if (auto description = entry.find("description"); description != entry.end() && !description->is_string()) {
        return failure(place, "\"description\" must be a string");
    }

    Resolved::List list;
    list.identifier = *identifier;

    auto windows = texts_member(entry, "windows", place);
    if (!windows) return std::unexpected(windows.error());
    if (std::ranges::any_of(*windows, [](const std::string& label) { return label.empty(); })) return failure(place, "a window label is empty");
    list.windows = std::move(*windows);

    auto pages = entry.find("pages");
    if (pages == entry.end()) return failure(place, "missing \"pages\"");
    if (!pages->is_object()) return failure(place, "\"pages\" must be an object");
    if (auto members = only_members(*pages, place, {"builtin", "urls"}); !members) {
        return std::unexpected(members.error());
    }
    if (pages->contains("builtin") == pages->contains("urls")) {
        return failure(place, "\"pages\" must give exactly one of \"builtin\" and \"urls\"");
    }
    if (auto builtin = pages->find("builtin"); builtin != pages->end()) {
        if (*builtin != true) return failure(place, "\"builtin\" must be true");
        list.builtin = true;
    } else {
        auto urls = texts_member(*pages, "urls", place);
        if (!urls) return std::unexpected(urls.error());
        for (const auto& text : *urls) {
            auto pattern = page_pattern(text, place);
            if (!pattern) return std::unexpected(pattern.error());
            list.patterns.push_back(std::move(*pattern));
        }
    }

    auto names = texts_member(entry, "permissions", place);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        if (name.find(':') != std::string::npos) {
            const ShellPermission* permission = find_shell_permission(name);
            if (!permission) return failure(place, "unknown permission \"" + name + "\"");
            list.grant.allow.insert(permission->commands.begin(), permission->commands.end());
            continue;
        }
        auto it = permissions.find(name);
        if (it == permissions.end()) return failure(place, "unknown permission \"" + name + "\"");
        list.grant.allow.insert(it->second.allow.begin(), it->second.allow.end());
        list.grant.deny.insert(it->second.deny.begin(), it->second.deny.end());
    }
    return list;
}

// The caller's origin as a URL, when it is the serialisation of an https origin.
std::optional<url::Url> https_origin(std::string_view origin) {
    if (!origin.starts_with("https://")) return std::nullopt;
    auto parsed = url::Url::parse(origin);
    if (!parsed || parsed->origin() != origin) return std::nullopt;
    return parsed;
}

bool covers(const Resolved::List& list, std::string_view origin, const std::optional<url::Url>& https) {
    // The shell's own origin is the one its platform serves built-in pages on, and no other: an
    // http(s) page on the host that another platform uses for them is somebody else's.
    if (list.builtin) return is_builtin_origin(origin);
    return https && std::ranges::any_of(list.patterns, [&](const url::UrlPattern& pattern) {
               return pattern.test(*https);
           });
}

}  // namespace

Result<AccessControl> build_access_control(const Permissions& permissions) {
    std::vector<std::pair<std::string_view, json>> documents;
    for (const auto& document : permissions.documents) {
        json parsed = json::parse(document.json, nullptr, false);
        Place place{document.name, {}};
        if (parsed.is_discarded()) return failure(place, "not valid JSON");
        if (!parsed.is_object()) return failure(place, "must be a JSON object");
        if (auto members = only_members(parsed, place, {"permissions", "lists"}); !members) {
            return std::unexpected(members.error());
        }
        for (std::string_view key : {"permissions", "lists"}) {
            if (auto it = parsed.find(key); it != parsed.end() && !it->is_array()) {
                return failure(place, "\"" + std::string(key) + "\" must be an array");
            }
        }
        documents.emplace_back(document.name, std::move(parsed));
    }

    // Every document's permissions first, so that a list may name a permission of any document.
    std::map<std::string, Grant, std::less<>> program_permissions;
    for (const auto& [name, document] : documents) {
        for (const auto& entry : document.value("permissions", json::array())) {
            if (auto read = read_permission(entry, name, program_permissions); !read) {
                return std::unexpected(read.error());
            }
        }
    }

    auto resolved = std::make_shared<Resolved>();
    std::set<std::string, std::less<>> list_identifiers;
    for (const auto& [name, document] : documents) {
        for (const auto& entry : document.value("lists", json::array())) {
            auto list = read_list(entry, name, program_permissions);
            if (!list) return std::unexpected(list.error());
            if (!list_identifiers.insert(list->identifier).second) {
                return failure(Place{name, "list " + list->identifier}, "the identifier is defined twice");
            }
            resolved->lists.push_back(std::move(*list));
        }
    }
    return AccessControl(std::move(resolved));
}

bool AccessControl::allowed(std::string_view command, std::string_view window_label,
                            std::string_view origin) const {
    if (!resolved_ || command.empty() || origin.empty() || origin == "null") return false;
    std::optional<url::Url> https = https_origin(origin);
    bool granted = false;
    for (const auto& list : resolved_->lists) {
        if (std::ranges::find(list.windows, window_label) == list.windows.end()) continue;
        if (!covers(list, origin, https)) continue;
        if (list.grant.deny.contains(command)) return false;
        granted = granted || list.grant.allow.contains(command);
    }
    return granted;
}

}  // namespace shell
