// The effective grants of the program's permission lists, and how documents are resolved.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <shell/assets.h>
#include <shell/permissions.h>

#include "permissions.h"

namespace {

using shell::AccessControl;
using shell::PermissionDocument;
using shell::Permissions;

// Who calls, and which list is meant to cover it.
enum class Covered { local, remote, none };

struct Caller {
    std::string_view origin;
    Covered covered;
};

constexpr Caller callers[] = {
    {shell::builtin_origin, Covered::local},            // the start screen
#ifdef _WIN32
    {"app://localhost", Covered::none},                 // another platform's form of it
    {"https://app.localhost", Covered::none},           // the host on another scheme or port: any
    {"http://app.localhost:8080", Covered::none},       // local listener could serve these
    {"https://app.localhost:8443", Covered::none},
    {"http://app.localhost/", Covered::none},           // not a serialised origin
    {"http://user@app.localhost", Covered::none},
#else
    {"http://app.localhost", Covered::none},            // another platform's form of it: any
    {"https://app.localhost", Covered::none},           // local listener could serve these
    {"http://app.localhost:8080", Covered::none},
    {"https://app.localhost:8443", Covered::none},
    {"app://localhost/", Covered::none},                // not a serialised origin
    {"app://user@localhost", Covered::none},
#endif
    {"https://app.tovenmark.com", Covered::remote},     // production
    {"https://staging.tovenmark.com", Covered::remote},
    {"https://docs.tovenmark.com", Covered::remote},    // any other subdomain
    {"https://eu.app.tovenmark.com", Covered::remote},  // the wildcard stands for several labels
    {"https://tovenmark.com", Covered::none},           // the bare product domain
    {"http://app.tovenmark.com", Covered::none},        // the product's hosts over plain http
    {"http://staging.tovenmark.com", Covered::none},
    {"http://localhost:5173", Covered::none},           // custom servers on loopback
    {"http://127.0.0.1:8000", Covered::none},
    {"https://example.com", Covered::none},             // another site
    {"https://tovenmark.com.example.net", Covered::none},
    {"https://eviltovenmark.com", Covered::none},
    {"https://app.tovenmark.com/", Covered::none},      // not a serialised origin
    {"app://other", Covered::none},
    {"null", Covered::none},
    {"", Covered::none},
};

struct CommandGroup {
    std::string_view name;
    std::vector<std::string> commands;
    bool local;   // granted to the start screen
    bool remote;  // granted to the web app
};

std::vector<std::string> shell_permission_commands(std::string_view identifier) {
    for (const auto& permission : shell::shell_permissions()) {
        if (permission.identifier == identifier) {
            return {permission.commands.begin(), permission.commands.end()};
        }
    }
    ADD_FAILURE() << "no shell permission " << identifier;
    return {};
}

std::vector<CommandGroup> command_groups() {
    return {
        {"program", {"get_settings", "set_server", "open_server", "check_server"}, true, false},
        {"shell default set", shell_permission_commands("core:default"), true, false},
        {"notification",
         {"notification:batch", "notification:cancel", "notification:check_permissions",
          "notification:create_channel", "notification:delete_channel", "notification:get_active",
          "notification:get_pending", "notification:is_permission_granted",
          "notification:list_channels", "notification:notify", "notification:permission_state",
          "notification:register_action_types", "notification:register_listener",
          "notification:remove_active", "notification:request_permission", "notification:show"},
         true, true},
        {"badge count", {"window:set_badge_count"}, true, true},
        {"native only", {"opener:open_url", "deep-link:get_current", "window-state:save_window_state"}, false, false},
        {"unknown", {"get_setting", "open_url", "notification:notify2", "window:close", ""}, false, false},
    };
}

AccessControl program_access() {
    auto access = shell::build_access_control(tovenmark::permission_documents());
    EXPECT_TRUE(access.has_value()) << access.error();
    return std::move(*access);
}

TEST(ProgramGrants, EveryCallerAndCommandGroupInTheMainWindow) {
    AccessControl access = program_access();
    for (const auto& caller : callers) {
        for (const auto& group : command_groups()) {
            bool expected = caller.covered == Covered::local    ? group.local
                            : caller.covered == Covered::remote ? group.remote
                                                                : false;
            for (const auto& command : group.commands) {
                EXPECT_EQ(access.allowed(command, "main", caller.origin), expected)
                    << "origin \"" << caller.origin << "\", " << group.name << " command \"" << command << "\"";
            }
        }
    }
}

TEST(ProgramGrants, EveryShellCommandIsInTheTable) {
    auto groups = command_groups();
    for (std::string_view command : shell::shell_commands()) {
        bool listed = std::ranges::any_of(groups, [&](const CommandGroup& group) {
            return std::ranges::find(group.commands, command) != group.commands.end();
        });
        EXPECT_TRUE(listed) << command;
    }
    for (std::string_view command : {"opener:open_url", "deep-link:get_current", "window-state:save_window_state"}) {
        EXPECT_NE(std::ranges::find(shell::shell_commands(), command), shell::shell_commands().end()) << command;
    }
}

TEST(ProgramGrants, NoOtherWindowGetsAnything) {
    AccessControl access = program_access();
    for (std::string_view label : {"other", "Main", "main ", "settings", ""}) {
        for (std::string_view origin : {"app://localhost", "http://app.localhost", "https://app.tovenmark.com"}) {
            for (const auto& group : command_groups()) {
                for (const auto& command : group.commands) {
                    EXPECT_FALSE(access.allowed(command, label, origin))
                        << "window \"" << label << "\", origin " << origin << ", command " << command;
                }
            }
        }
    }
}

// The program's own permission document, with lists of a test beside it.
Permissions with_program_permissions(std::string_view lists) {
    Permissions permissions;
    for (const auto& document : tovenmark::permission_documents().documents) {
        if (document.name == "commands.json") permissions.documents.push_back(document);
    }
    EXPECT_EQ(permissions.documents.size(), 1u) << "the program's permissions are in commands.json";
    permissions.documents.push_back({"test.json", lists});
    return permissions;
}

std::string one_local_list(std::string_view permission) {
    return R"({"lists": [{"identifier": "test", "windows": ["main"], "pages": {"builtin": true},
               "permissions": [")" + std::string(permission) + R"("]}]})";
}

TEST(ProgramPermissions, EachNamesExactlyOneCommand) {
    struct Case {
        std::string_view permission;
        std::vector<std::string_view> allows;
    };
    const Case cases[] = {
        {"allow-check-server", {"check_server"}},
        {"allow-get-settings", {"get_settings"}},
        {"allow-open-server", {"open_server"}},
        {"allow-set-server", {"set_server"}},
        {"deny-check-server", {}},
        {"deny-get-settings", {}},
        {"deny-open-server", {}},
        {"deny-set-server", {}},
    };
    for (const auto& test : cases) {
        std::string lists = one_local_list(test.permission);
        auto access = shell::build_access_control(with_program_permissions(lists));
        ASSERT_TRUE(access.has_value()) << access.error();
        for (std::string_view command : {"check_server", "get_settings", "open_server", "set_server"}) {
            bool expected = std::ranges::find(test.allows, command) != test.allows.end();
            EXPECT_EQ(access->allowed(command, "main", shell::builtin_origin), expected)
                << test.permission << " and " << command;
        }
    }
}

TEST(ProgramPermissions, DenyWinsOverAllowInEveryListThatCoversTheCall) {
    auto access = shell::build_access_control(with_program_permissions(R"({"lists": [
        {"identifier": "start", "windows": ["main"], "pages": {"builtin": true},
         "permissions": ["allow-get-settings", "allow-set-server", "deny-set-server"]},
        {"identifier": "production", "windows": ["main"], "pages": {"urls": ["https://app.tovenmark.com"]},
         "permissions": ["deny-get-settings"]},
        {"identifier": "subdomains", "windows": ["main"], "pages": {"urls": ["https://*.tovenmark.com"]},
         "permissions": ["allow-get-settings"]},
        {"identifier": "elsewhere", "windows": ["other"], "pages": {"builtin": true},
         "permissions": ["deny-get-settings"]}
    ]})"));
    ASSERT_TRUE(access.has_value()) << access.error();
    struct Case {
        std::string_view command, window, origin;
        bool allowed;
    };
    const Case cases[] = {
        {"get_settings", "main", shell::builtin_origin, true},               // the deny is for another window
        {"set_server", "main", shell::builtin_origin, false},               // allowed and denied in one list
        {"get_settings", "main", "https://app.tovenmark.com", false},       // denied by one list, allowed by another
        {"get_settings", "main", "https://staging.tovenmark.com", true},
        {"get_settings", "other", shell::builtin_origin, false},
        {"open_server", "main", shell::builtin_origin, false},               // granted by no list
    };
    for (const auto& test : cases) {
        EXPECT_EQ(access->allowed(test.command, test.window, test.origin), test.allowed)
            << test.command << " in " << test.window << " from " << test.origin;
    }
}

TEST(PermissionDocuments, BrokenOnesFailWithAClearText) {
    struct Case {
        std::string_view json;
        std::string_view message;  // a part of the failure text
    };
    const Case cases[] = {
        {R"({"lists": [)", "test.json: not valid JSON"},
        {R"([])", "test.json: must be a JSON object"},
        {R"({"list": []})", R"(unknown member "list")"},
        {R"({"permissions": {}})", R"("permissions" must be an array)"},
        {R"({"permissions": [{"description": "x", "allow": ["get_settings"]}]})", R"(missing "identifier")"},
        {R"({"permissions": [{"identifier": "Allow-X", "allow": ["x"]}]})", "permission Allow-X: the identifier must be"},
        {R"({"permissions": [{"identifier": "allow-x", "allow": ["x"], "deny": ["x"]}]})", "exactly one of"},
        {R"({"permissions": [{"identifier": "allow-x", "allow": []}]})", "non-empty array of strings"},
        {R"({"permissions": [{"identifier": "allow-x", "allow": ["x"], "scope": {}}]})", R"(unknown member "scope")"},
        {R"({"permissions": [{"identifier": "allow-notify", "allow": ["notification:notify"]}]})",
         "is not a command of the program"},
        {R"({"permissions": [{"identifier": "allow-get-settings", "allow": ["get_settings"]}]})",
         "permission allow-get-settings: the identifier is defined twice"},
        {R"({"lists": [{"identifier": "l", "windows": ["main"], "pages": {"builtin": true},
             "permissions": ["allow-get-setting"]}]})",
         R"(list l: unknown permission "allow-get-setting")"},
        {R"({"lists": [{"identifier": "l", "windows": ["main"], "pages": {"builtin": true},
             "permissions": ["notification:everything"]}]})",
         R"(unknown permission "notification:everything")"},
        {R"({"lists": [{"identifier": "l", "windows": [], "pages": {"builtin": true}, "permissions": ["core:default"]}]})",
         R"("windows" must be a non-empty array)"},
        {R"({"lists": [{"identifier": "l", "windows": ["main"], "permissions": ["core:default"]}]})",
         R"(missing "pages")"},
        {R"({"lists": [{"identifier": "l", "windows": ["main"], "pages": {"builtin": true, "urls": ["https://a.example"]},
             "permissions": ["core:default"]}]})",
         "exactly one of"},
        {R"({"lists": [{"identifier": "l", "windows": ["main"], "pages": {"builtin": false}, "permissions": ["core:default"]}]})",
         R"("builtin" must be true)"},
        {R"({"lists": [{"identifier": "l", "windows": ["main"], "pages": {"urls": ["https://(app|staging).tovenmark.com"]},
             "permissions": ["core:default"]}]})",
         R"(page pattern "https://(app|staging).tovenmark.com" is not a valid URL pattern)"},
        {R"({"lists": [{"identifier": "l", "windows": ["main"], "pages": {"urls": ["http://app.tovenmark.com"]},
             "permissions": ["core:default"]}]})",
         "must be for https pages"},
        {R"({"lists": [{"identifier": "l", "windows": ["main"], "pages": {"urls": ["https://app.tovenmark.com/admin/*"]},
             "permissions": ["core:default"]}]})",
         "must name origins only"},
        {R"({"lists": [{"identifier": "l", "windows": ["main"], "pages": {"builtin": true}, "permissions": ["core:default"]},
                       {"identifier": "l", "windows": ["main"], "pages": {"builtin": true}, "permissions": ["core:default"]}]})",
         "list l: the identifier is defined twice"},
    };
    for (const auto& test : cases) {
        auto access = shell::build_access_control(with_program_permissions(test.json));
        ASSERT_FALSE(access.has_value()) << test.json;
        EXPECT_TRUE(access.error().starts_with("permission document test.json")) << access.error();
        EXPECT_NE(access.error().find(test.message), std::string::npos)
            << "expected \"" << test.message << "\" in \"" << access.error() << "\"";
    }
}

TEST(PermissionDocuments, PatternsCoverEveryPageOfTheirOrigins) {
    // An omitted path and a wildcard path mean the same; so do an omitted and a wildcard query
    // (written "\\?*" in JSON: a bare "?" after "*" would make the wildcard optional instead).
    for (std::string_view pattern : {"https://app.tovenmark.com", "https://app.tovenmark.com/",
                                     "https://app.tovenmark.com/*", R"(https://app.tovenmark.com/*\\?*#*)"}) {
        std::string lists = R"({"lists": [{"identifier": "l", "windows": ["main"], "pages": {"urls": [")" +
                            std::string(pattern) + R"("]}, "permissions": ["allow-get-settings"]}]})";
        auto access = shell::build_access_control(with_program_permissions(lists));
        ASSERT_TRUE(access.has_value()) << access.error();
        EXPECT_TRUE(access->allowed("get_settings", "main", "https://app.tovenmark.com")) << pattern;
        EXPECT_FALSE(access->allowed("get_settings", "main", "https://staging.tovenmark.com")) << pattern;
    }
}

}  // namespace
