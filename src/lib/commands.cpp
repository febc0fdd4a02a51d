#include "lib/commands.h"

#include <mutex>

#include "lib/app_state.h"
#include "lib/config.h"
#include "lib/connection.h"
#include "lib/main_window.h"
#include "lib/server_address.h"

namespace tovenmark {

namespace {

using shell::Json;
using shell::url::Url;

constexpr std::string_view save_failure_prefix = "Couldn't save the server: ";

struct SetServerArguments {
    Server server;
    std::optional<std::string> custom_url;
};

shell::Result<SetServerArguments> decode_set_server(const Json& args) {
    constexpr std::string_view command = "set_server";
    SetServerArguments decoded{};

    // find() answers end() for anything but an object.
    auto server = args.find("server");
    if (server == args.end()) {
        return std::unexpected(shell::invalid_argument_message(command, "server", "the key is missing"));
    }
    std::optional<Server> choice;
    if (server->is_string()) choice = parse_server(server->get_ref<const std::string&>());
    if (!choice) {
        return std::unexpected(shell::invalid_argument_message(
            command, "server", "expected one of \"production\", \"staging\", \"custom\""));
    }
    decoded.server = *choice;

    if (auto custom_url = args.find("customUrl"); custom_url != args.end() && !custom_url->is_null()) {
        if (!custom_url->is_string()) {
            return std::unexpected(
                shell::invalid_argument_message(command, "customUrl", "expected a string or null"));
        }
        decoded.custom_url = custom_url->get<std::string>();
    }
    return decoded;
}

}  // namespace

SettingsView settings_view(const Settings& settings, std::string_view version) {
    return SettingsView{
        .server = settings.server,
        .server_url = server_url(settings).href(),
        .custom_url = settings.custom_url,
        .production_url = std::string(config::production_base_url),
        .staging_url = std::string(config::staging_base_url),
        .version = std::string(version),
    };
}

Json settings_view_json(const SettingsView& view) {
    Json servers = Json::object();
    servers["production"] = view.production_url;
    servers["staging"] = view.staging_url;

    Json json = Json::object();
    json["server"] = std::string(server_text(view.server));
    json["serverUrl"] = view.server_url;
    json["customUrl"] = view.custom_url ? Json(*view.custom_url) : Json(nullptr);
    json["servers"] = std::move(servers);
    json["version"] = view.version;
    return json;
}

shell::Result<Json> get_settings(const shell::AppHandle& app) {
    AppState& state = app.state<AppState>();
    std::lock_guard lock(state.settings_lock);
    return settings_view_json(settings_view(state.settings, app.config().version));
}

void set_server(const shell::AppHandle& app, const Json& args, shell::CommandResponder respond) {
    auto choice = decode_set_server(args);
    if (!choice) {
        respond(std::unexpected(choice.error()));
        return;
    }

    // Only a custom choice reads the typed address, and keeps no more of it than its origin;
    // with any other choice a typed address is neither checked nor kept.
    std::optional<std::string> custom_origin;
    if (choice->server == Server::custom) {
        auto origin = check_server_address(choice->custom_url.value_or(std::string()));
        if (!origin) {
            respond(std::unexpected(origin.error()));
            return;
        }
        custom_origin = std::move(*origin);
    }

    // The file is written on the settings' own worker, so that a slow disk never holds up the
    // windows; one choice after another, so that the last one asked for is the one on disk.
    AppState& state = app.state<AppState>();
    state.settings_writes.push([&state, app = app.weak(), server = choice->server,
                                custom_origin = std::move(custom_origin), respond = std::move(respond)] {
        // The stored custom address outlives a choice of another server: choosing "custom" again
        // brings it back. Read now, when every choice before this one is in memory.
        Settings next{.server = server,
                      .custom_url = custom_origin ? custom_origin : current_settings(state).custom_url};

        // Saved before memory changes: a choice the file doesn't hold would be gone at the next
        // start without the page ever hearing of it.
        auto saved = save_settings(next);
        if (saved) {
            std::lock_guard lock(state.settings_lock);
            state.settings = next;
        }

        // The answer, once the file is safe, on the main thread.
        auto alive = app.lock();
        if (!alive) return;
        alive->run_on_main_thread([app, saved = std::move(saved), next = std::move(next), respond] {
            auto alive = app.lock();
            if (!alive) return;
            if (!saved) {
                respond(std::unexpected(std::string(save_failure_prefix) + saved.error()));
                return;
            }
            // The page loaded ahead was the server's chosen before. The built-in pages that
            // follow (the offline view, the chooser) ready the way to this server now.
            end_server_load_ahead(*alive);
            alive->preconnect(server_url(next));
            respond(settings_view_json(settings_view(next, alive->config().version)));
        });
    });
}

std::vector<std::pair<std::string, shell::DeferredCommandHandler>> deferred_commands() {
    return {
        {"check_server",
         [](shell::AppHandle& app, const shell::Invoke&, shell::CommandResponder respond) {
             check_server(app, std::move(respond));
         }},
        {"set_server",
         [](shell::AppHandle& app, const shell::Invoke& invoke, shell::CommandResponder respond) {
             set_server(app, invoke.args, std::move(respond));
         }},
    };
}

Url handover_target(const Url& server, const std::optional<std::string>& start_path) {
    // A start path that would resolve off the server's origin is passed over for the server
    // itself.
    if (start_path) {
        auto resolved = Url::parse(*start_path, &server);
        if (resolved && shell::url::same_origin(*resolved, server)) return std::move(*resolved);
    }
    return server;
}

void load_server_ahead(const shell::AppHandle& app) {
    AppState& state = app.state<AppState>();
    Url target = handover_target(current_server_url(state), pending_start_path(state));
    if (auto window = app.get_window(main_window_label)) (void)window->load_ahead(target);
}

void end_server_load_ahead(const shell::AppHandle& app) {
    if (auto window = app.get_window(main_window_label)) (void)window->end_load_ahead();
}

shell::Result<Json> open_server(const shell::AppHandle& app, std::string_view window_label) {
    // The calling window, which the shell supplies; a caller outside a window is refused before
    // anything is taken.
    auto window = app.get_window(window_label);
    if (!window) {
        return std::unexpected("the command `open_server` must be called from a page inside a window");
    }
    AppState& state = app.state<AppState>();

    Url server = current_server_url(state);

    // Taken whatever happens next: a start path is for one visit, not for every later "Try
    // again".
    std::optional<std::string> start_path = take_start_path(state);

    Url target = handover_target(server, start_path);

    // The calling window goes there, showing what it has loaded of it ahead (the same address);
    // when it can't, the page gets the shell's text. A server that doesn't begin to answer within
    // the limit gets the start screen back, offline.
    if (auto navigated = window->navigate(target, handover_response_limit); !navigated) {
        return std::unexpected(navigated.error());
    }
    return Json(nullptr);
}

namespace {

// The check made at the start, before the start screen asks for it, and who waits for its answer:
// the start screen's first check takes it (one check, one answer), if it is of the same server.
struct CheckAhead {
    std::mutex lock;
    std::string server;                   // the server it checks (href)
    std::optional<bool> reachable;        // its answer, once it came
    std::chrono::steady_clock::time_point answered;
    std::vector<shell::CommandResponder> waiting;
    bool taken = false;
};

// How long the answer of the check made at the start stands for the start screen's first check.
constexpr std::chrono::seconds check_ahead_lifetime{10};

// One GET of /health on the root of the server's origin; `done` hears whether any HTTP answer
// came. An address without a root (it can't be formed) is unreachable at once.
void probe_health(const shell::AppHandle& app, const Url& server, std::function<void(shell::AppHandle&, bool)> done) {
    auto health = Url::parse("/health", &server);
    if (!health) {
        auto alive = app;
        done(alive, false);
        return;
    }
    app.probe_http_status(*health, server_check_limit,
                          [done = std::move(done)](shell::AppHandle& app, shell::Result<int> status) {
                              // An unreachable server keeps nothing of its page.
                              if (!status) end_server_load_ahead(app);
                              done(app, status.has_value());
                          });
}

// The answer of the check made at the start, for the start screen's first check of the same
// server: at once when it has come (and is recent), or once it comes. False when it is not the
// one to take.
bool take_check_ahead(const shell::AppHandle& app, const Url& server, shell::CommandResponder& respond) {
    auto* ahead = app.try_state<CheckAhead>();
    if (!ahead) return false;
    std::optional<bool> reachable;
    {
        std::lock_guard lock(ahead->lock);
        if (ahead->taken || ahead->server != server.href()) return false;
        ahead->taken = true;
        if (!ahead->reachable) {
            ahead->waiting.push_back(std::move(respond));
            return true;
        }
        if (std::chrono::steady_clock::now() - ahead->answered > check_ahead_lifetime) return false;
        reachable = ahead->reachable;
    }
    respond(Json(*reachable));
    return true;
}

}  // namespace

void check_server_ahead(const shell::AppHandle& app) {
    Url server = current_server_url(app.state<AppState>());
    auto ahead = std::make_shared<CheckAhead>();
    ahead->server = server.href();
    if (!app.manage(ahead)) return;
    probe_health(app, server, [ahead](shell::AppHandle&, bool reachable) {
        std::vector<shell::CommandResponder> waiting;
        {
            std::lock_guard lock(ahead->lock);
            ahead->reachable = reachable;
            ahead->answered = std::chrono::steady_clock::now();
            waiting.swap(ahead->waiting);
        }
        for (auto& respond : waiting) respond(Json(reachable));
    });
}

bool check_ahead_taken(const shell::AppHandle& app) {
    auto* ahead = app.try_state<CheckAhead>();
    if (!ahead) return false;
    std::lock_guard lock(ahead->lock);
    return ahead->taken;
}

void check_server(const shell::AppHandle& app, shell::CommandResponder respond) {
    Url server = current_server_url(app.state<AppState>());
    // The page the hand-over goes to is asked for beside the check (the one asked for at the start
    // goes on), so that the server sees both at about the same time.
    load_server_ahead(app);
    if (take_check_ahead(app, server, respond)) return;
    probe_health(app, server, [respond = std::move(respond)](shell::AppHandle&, bool reachable) {
        respond(Json(reachable));
    });
}

shell::Result<Json> handle_command(shell::AppHandle& app, const shell::Invoke& invoke) {
    if (invoke.command == "get_settings") return get_settings(app);
    if (invoke.command == "open_server") return open_server(app, invoke.window_label);
    return std::unexpected("command " + invoke.command + " not found");
}

}  // namespace tovenmark
