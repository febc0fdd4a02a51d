// The command router: the permission check, then the program's handler or the shell's table.
#include <shell/detail/ipc.h>

#include <atomic>
#include <exception>
#include <optional>

#include <shell/util/json.h>

namespace shell::detail {
namespace {

constexpr std::string_view text_type = "text/plain; charset=utf-8";
constexpr std::string_view json_type = "application/json";

std::string caller_text(const IpcRequest& request) {
    std::string text = "on window " + request.window_label;
    if (request.origin.empty() || request.origin == "null") {
        text += " from a page without an origin";
    } else {
        text += " from origin " + request.origin;
    }
    return text;
}

// The headers that let an allowed cross-origin caller read the answer.
std::vector<std::pair<std::string, std::string>> cors_headers(const IpcRequest& request) {
    return {{"Access-Control-Allow-Origin", request.origin}, {"Vary", "Origin"}};
}

IpcResponse text_answer(int status, std::string text,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    return IpcResponse{.status = status,
                       .content_type = std::string(text_type),
                       .body = std::move(text),
                       .headers = std::move(headers)};
}

// The transport's answer for a command's outcome.
IpcResponse answer_of(Result<Json> result, std::vector<std::pair<std::string, std::string>> headers) {
    if (!result) return text_answer(400, std::move(result.error()), std::move(headers));
    return IpcResponse{.status = 200,
                       .content_type = std::string(json_type),
                       .body = result->dump(-1, ' ', false, Json::error_handler_t::replace),
                       .headers = std::move(headers)};
}

// One call's answer on its way: the first answer goes out, later ones are dropped, and a call
// whose responders are all gone unanswered is answered all the same.
struct PendingAnswer {
    std::string command;
    std::vector<std::pair<std::string, std::string>> headers;
    std::function<void(IpcResponse)> reply;
    std::atomic<bool> answered = false;

    void answer(IpcResponse response) {
        if (answered.exchange(true)) return;
        reply(std::move(response));
    }
    ~PendingAnswer() {
        if (!answered) answer(text_answer(500, "command " + command + " ended without an answer", headers));
    }
};

DeferredShellCommand answering_at_once(CommandHandler command) {
    if (!command) return {};
    return [command = std::move(command)](AppHandle& app, const Invoke& invoke, Responder respond) {
        respond(command(app, invoke));
    };
}

}  // namespace

CommandRouter::CommandRouter(AccessControl access, CommandHandler program)
    : access_(std::move(access)), program_(std::move(program)), mutex_(std::make_unique<std::mutex>()) {}

Result<CommandRouter> CommandRouter::create(
    const Permissions& permissions, CommandHandler program,
    const std::vector<std::pair<std::string, DeferredCommandHandler>>& program_deferred) {
    auto access = build_access_control(permissions);
    if (!access) return std::unexpected(access.error());
    CommandRouter router(std::move(*access), std::move(program));
    for (const auto& [name, command] : program_deferred) {
        if (command) router.program_deferred_.insert_or_assign(name, command);
    }
    return router;
}

bool CommandRouter::add_shell_command(std::string name, ShellCommand command) {
    return add_deferred_shell_command(std::move(name), answering_at_once(std::move(command)));
}

bool CommandRouter::add_deferred_shell_command(std::string name, DeferredShellCommand command) {
    if (name.find(':') == std::string::npos) return false;
    std::lock_guard lock(*mutex_);
    shell_commands_.insert_or_assign(std::move(name), std::move(command));
    return true;
}

DeferredShellCommand CommandRouter::find_program_command(std::string_view name) const {
    // Set when the router was made, never changed after: no lock.
    if (auto it = program_deferred_.find(name); it != program_deferred_.end()) return it->second;
    return answering_at_once(program_);
}

DeferredShellCommand CommandRouter::find_shell_command(std::string_view name) const {
    std::lock_guard lock(*mutex_);
    auto it = shell_commands_.find(name);
    return it == shell_commands_.end() ? DeferredShellCommand{} : it->second;
}

void CommandRouter::handle(AppHandle& app, const IpcRequest& request, std::function<void(IpcResponse)> reply) const {
    auto call = admit(request);
    if (!call) {
        reply(std::move(call.error()));
        return;
    }
    const std::string& command = request.command;
    Invoke invoke{.command = command,
                  .args = std::move(call->args),
                  .window_label = request.window_label,
                  .origin = request.origin};
    auto pending = std::make_shared<PendingAnswer>();
    pending->command = command;
    pending->headers = cors_headers(request);
    pending->reply = std::move(reply);
    Responder respond = [pending](Result<Json> result) {
        pending->answer(answer_of(std::move(result), pending->headers));
    };
    try {
        call->run(app, invoke, std::move(respond));
    } catch (const std::exception& error) {
        pending->answer(
            text_answer(500, "command " + command + " broke off: " + error.what(), cors_headers(request)));
    }
}

IpcResponse CommandRouter::handle(AppHandle& app, const IpcRequest& request) const {
    // The answer that comes before handle() returns; a later one finds nobody waiting for it.
    auto slot = std::make_shared<std::optional<IpcResponse>>();
    handle(app, request, [slot](IpcResponse response) { *slot = std::move(response); });
    if (*slot) return std::move(**slot);
    return text_answer(500, "command " + request.command + " answers later, and this caller can't wait for it",
                       cors_headers(request));
}

std::expected<CommandRouter::Call, IpcResponse> CommandRouter::admit(const IpcRequest& request) const {
    const std::string& command = request.command;

    // The check comes before anything else about the call: a refused caller learns nothing more,
    // and gets no header that would let it read even this answer.
    if (!access_.allowed(command, request.window_label, request.origin)) {
        return std::unexpected(text_answer(403, "command " + command + " not allowed " + caller_text(request)));
    }

    if (request.method == "OPTIONS") {
        auto headers = cors_headers(request);
        headers.emplace_back("Access-Control-Allow-Methods", "POST");
        headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
        return std::unexpected(
            IpcResponse{.status = 204, .content_type = {}, .body = {}, .headers = std::move(headers)});
    }
    if (request.method != "POST") {
        return std::unexpected(
            text_answer(405, "command " + command + " must be called with POST", cors_headers(request)));
    }

    if (request.body_past_limit || request.body.size() > max_command_body) {
        return std::unexpected(text_answer(413,
                                           "the arguments of command " + command +
                                               " are refused: the request is larger than " +
                                               std::to_string(max_command_body / 1024) + " KiB, more than any command takes",
                                           cors_headers(request)));
    }

    // Bodies come from pages: read within limits far above any real call, so that a huge or
    // deeply nested body is refused at once instead of holding up the window.
    constexpr JsonLimits body_limits{.bytes = 16 << 20, .depth = 64, .keys = 10'000};
    auto parsed = parse_json(request.body, body_limits);
    if (!parsed && parsed.error().kind == JsonError::Kind::past_a_limit) {
        return std::unexpected(text_answer(
            400, "the arguments of command " + command + " are refused: " + parsed.error().text, cors_headers(request)));
    }
    if (!parsed || !parsed->is_object()) {
        return std::unexpected(
            text_answer(400, "the arguments of command " + command + " must be a JSON object", cors_headers(request)));
    }

    bool is_shell_command = command.find(':') != std::string::npos;
    DeferredShellCommand run = is_shell_command ? find_shell_command(command) : find_program_command(command);
    if (!run) {
        return std::unexpected(
            text_answer(501, "command " + command + " is not available in this build", cors_headers(request)));
    }
    return Call{.run = std::move(run), .args = std::move(*parsed)};
}

}  // namespace shell::detail
