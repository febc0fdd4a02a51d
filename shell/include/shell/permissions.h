// Which pages may call which commands. The program hands the shell its permission documents
// (JSON, compiled in); the shell resolves them once, when it is built, and checks every call
// against the result before the command runs.
//
// A document is a JSON object with up to two members:
//
//   "permissions": the program's own permissions, each
//       { "identifier": "allow-get-settings", "description": "...",
//         "allow": ["get_settings"] }            (or "deny": [...] instead of "allow")
//     An identifier is lower case with hyphens; the commands it names are the program's own
//     (no ":" in their names). Permissions have no scope.
//
//   "lists": permission lists, each
//       { "identifier": "start-screen", "description": "...",
//         "windows": ["main"],
//         "pages": { "builtin": true }            (the shell's own origin)
//              or { "urls": ["https://app.example.com", "https://*.example.com"] },
//         "permissions": ["allow-get-settings", "notification:default"] }
//     A list names the program's permissions by identifier and the shell's own permissions by
//     "<service>:<identifier>" (see shell_permissions()).
//
// Unknown members are errors, so a misspelt key never silently widens or narrows a grant.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <shell/result.h>

namespace shell {

struct PermissionDocument {
    std::string_view name;  // for messages: the file it came from ("lists.json")
    std::string_view json;
};

struct Permissions {
    std::vector<PermissionDocument> documents;
};

// A permission of the shell itself, named in lists as "<service>:<identifier>".
struct ShellPermission {
    std::string_view identifier;                 // "notification:default"
    std::span<const std::string_view> commands;  // the commands it allows
};

// The shell's own permissions (its default set, the notification service's default set, the
// badge count).
std::span<const ShellPermission> shell_permissions();

// Every command of the shell and its services that a page could reach by name, granted by some
// shell permission or not. The opener, deep-link and window-state commands are here but in no
// permission: those services are driven from native code only.
std::span<const std::string_view> shell_commands();

// The resolved lists: who may call what.
class AccessControl {
public:
    // True when some list that covers the window and the caller's origin grants the command and
    // no such list denies it. `origin` is the serialised origin of the calling frame, as the
    // Origin header carries it; "null" and "" match no list.
    bool allowed(std::string_view command, std::string_view window_label,
                 std::string_view origin) const;

    struct Resolved;

private:
    friend Result<AccessControl> build_access_control(const Permissions&);
    explicit AccessControl(std::shared_ptr<const Resolved> resolved) : resolved_(std::move(resolved)) {}
    std::shared_ptr<const Resolved> resolved_;
};

// Resolves the documents. Fails with one text naming the document and what is wrong in it: text
// that is not JSON, a missing or misspelt member, an unknown permission identifier, a URL
// pattern that does not parse.
Result<AccessControl> build_access_control(const Permissions& permissions);

}  // namespace shell
