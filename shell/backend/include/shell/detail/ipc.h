// The page-to-native command channel, toolkit-free: backends hand it the raw request of the
// command transport and send back what it answers.
//
// Transport: a page calls a command with a POST to <ipc_endpoint><command> (ipc://localhost/ on
// Linux, http://ipc.localhost/ on Windows) whose body is the JSON argument object (sent as
// text/plain, so a cross-origin call needs no preflight). The
// backend percent-decodes the path into IpcRequest::command and passes the Origin header of the
// calling frame and the label of the window whose web view made the request.
//
// Answers:
//   200  application/json            the command's JSON answer
//   204  (no body)                   a preflight of a caller that may call the command
//   400  text/plain; charset=utf-8   the command failed, or its arguments are not a JSON object
//                                    (or go past the limits of size, nesting and keys):
//                                    the body is the one failure text the page receives
//   403  text/plain; charset=utf-8   the caller may not call the command; the command did not run
//   405  text/plain; charset=utf-8   a method other than POST (or OPTIONS)
//   413  text/plain; charset=utf-8   the body is larger than max_command_body; the command did
//                                    not run
//   500  text/plain; charset=utf-8   the command broke off with an exception
//   501  text/plain; charset=utf-8   allowed, but nothing in this build answers the command
// Only a caller that may call the command gets the headers that let it read the answer:
// Access-Control-Allow-Origin with exactly its origin, and Vary: Origin.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <shell/app.h>
#include <shell/permissions.h>

namespace shell::detail {

// The largest body of a command's request. The largest any command takes is a notification's:
// its title and body as the page's Notification interface cuts them (4,352 characters, at most
// 26 KiB however JSON escapes them), a tag and an icon address (which no desktop here shows as a
// picture: only an icon name is passed on); a batch is a few of those. A larger body is no call
// of the web app's, and a flood of them would fill the program's own process: a page sends
// bodies faster than the main thread parses them, and every request that has arrived meanwhile
// waits whole in the engine's queue. A body past the limit is refused after reading at most this
// much of it, which keeps up with the page.
inline constexpr std::size_t max_command_body = 64 * 1024;

struct IpcRequest {
    std::string method;        // "POST", or "OPTIONS" for a preflight
    std::string command;       // the path of ipc://localhost/<command>, percent-decoded
    std::string body;          // the JSON argument object
    // The transport stopped reading the body once it was past max_command_body (and keeps none
    // of it): the router refuses the call.
    bool body_past_limit = false;
    std::string window_label;  // the window whose web view made the request
    std::string origin;        // the Origin header of the calling frame ("" when absent)
};

struct IpcResponse {
    int status = 200;
    std::string content_type;  // "" when there is no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A command that the shell itself or one of its services answers ("window:set_badge_count").
using ShellCommand = std::function<Result<Json>(AppHandle& app, const Invoke& invoke)>;

// How a command that waits for a peer (a desktop service on the bus) gives its answer when it
// has it. Call it once, on any thread; a responder that is dropped unanswered answers that the
// command ended without an answer, so a page never waits for nothing.
using Responder = std::function<void(Result<Json> answer)>;
// A command that answers through its responder, at once or later. It must not wait for its
// peer on the calling thread, which is the main thread.
using DeferredShellCommand = std::function<void(AppHandle& app, const Invoke& invoke, Responder respond)>;

// The address prefix of the command transport in this build (see builtin_origin in assets.h).
#ifdef _WIN32
inline constexpr std::string_view ipc_endpoint = "http://ipc.localhost/";
#else
inline constexpr std::string_view ipc_endpoint = "ipc://localhost/";
#endif

// Checks every call against the permission lists and hands the allowed ones to the command:
// names with ":" to the shell's table, all others to the program's handler.
class CommandRouter {
public:
    // Fails with the text of build_access_control when a permission document is broken. The
    // program's commands go to `program`, those named in `program_deferred` to their own.
    static Result<CommandRouter> create(
        const Permissions& permissions, CommandHandler program,
        const std::vector<std::pair<std::string, DeferredCommandHandler>>& program_deferred = {});

    // Adds a command of the shell or a service, named "<service>:<command>"; replaces an earlier
    // one of that name. False, and nothing added, for a name without ":".
    bool add_shell_command(std::string name, ShellCommand command);
    // The same for a command that answers later.
    bool add_deferred_shell_command(std::string name, DeferredShellCommand command);

    // Answers one request of the transport: `reply` is called exactly once, before this returns
    // for every command that answers at once, later (on the thread the command answers on) for
    // one that waits for a peer. Safe to call from any thread; `app` is only handed on to the
    // command.
    void handle(AppHandle& app, const IpcRequest& request, std::function<void(IpcResponse)> reply) const;
    // The same for callers that need the answer now. A command that has not answered by the time
    // it returns is answered with status 500; only commands that answer at once belong here.
    IpcResponse handle(AppHandle& app, const IpcRequest& request) const;

    const AccessControl& access() const { return access_; }

private:
    CommandRouter(AccessControl access, CommandHandler program);
    DeferredShellCommand find_shell_command(std::string_view name) const;
    // The program's command of this name: one that answers later, else its handler's.
    DeferredShellCommand find_program_command(std::string_view name) const;
    // A call that may run: the command that answers it and its arguments.
    struct Call {
        DeferredShellCommand run;
        Json args;
    };
    // The call, or the transport's answer when it doesn't get as far as a command (refused, a
    // preflight, arguments that are no JSON object, no such command).
    std::expected<Call, IpcResponse> admit(const IpcRequest& request) const;

    AccessControl access_;
    CommandHandler program_;
    std::map<std::string, DeferredCommandHandler, std::less<>> program_deferred_;
    std::unique_ptr<std::mutex> mutex_;  // guards shell_commands_
    std::map<std::string, DeferredShellCommand, std::less<>> shell_commands_;
};

// The script that gives every document of every frame the global object window.__SHELL__ with
// invoke(command, args): a promise of the command's JSON answer, rejected with the one failure
// text. Backends add it at document start, before the document's own scripts.
std::string shell_page_script(std::string_view endpoint = ipc_endpoint);

}  // namespace shell::detail
