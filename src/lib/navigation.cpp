#include "lib/navigation.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <shell/assets.h>

#include "lib/app_state.h"
#include "lib/config.h"
#include "lib/main_window.h"
#include "lib/server_address.h"

namespace tovenmark {

namespace {

using shell::url::Url;

constexpr std::string_view desktop_sign_in_path = "/auth/desktop";
constexpr std::string_view desktop_sign_in_query_key = "to";
constexpr std::chrono::seconds desktop_sign_in_probe_limit{5};

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::string_view host_of(const Url& url) { return url.host_text().value_or(std::string_view{}); }

bool has_loopback_host(const Url& url) {
    const auto host = url.host_record();
    return host && is_loopback_host(*host);
}

bool is_builtin_blob(const Url& target) {
    auto inner = Url::parse(target.path_text());
    return inner && shell::is_builtin_origin(*inner);
}

bool is_outside_host(std::string_view host) {
    return std::ranges::find(config::outside_hosts, host) != config::outside_hosts.end();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

bool is_sign_in_name(std::string_view name) {
    if (name.empty()) return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace

NavigationOutcome decide_navigation(const Url& target, const Url& server) {
    // The start screen and the other built-in pages belong to the program itself.
    if (shell::is_builtin_origin(target)) return NavigationOutcome::Allow;

    // The web app the window is for.
    if (shell::url::same_origin(target, server)) return NavigationOutcome::Allow;

    std::string_view scheme = target.scheme();
    if (scheme == "about") return NavigationOutcome::Allow;
    // A blob address carries the origin of the page that made it: one made by the server's pages
    // was let through as the server's origin above; one made by a built-in page is theirs too;
    // any other is a page an outside site wrote, which must not take the window.
    if (scheme == "blob") return is_builtin_blob(target) ? NavigationOutcome::Allow : NavigationOutcome::Refuse;
    // Addresses that carry their own content, or the disk's, would put a page of nobody's making
    // in the window, and no browser should get them from it either.
    if (scheme == "file" || scheme == "data" || scheme == "javascript" || scheme == "vbscript") {
        return NavigationOutcome::Refuse;
    }
    // mailto:, tel: and the like are for the programs the desktop has for them.
    if (!is_http_scheme(scheme)) return NavigationOutcome::OpenInBrowser;

    // The server's API host serves the web app's sign-in, which the desktop sign-in takes over.
    if (is_server_api_host(target, server)) {
        return is_sign_in_path(target) ? NavigationOutcome::DesktopSignIn : NavigationOutcome::Allow;
    }

    // Outside sign-in and payment pages run inside the window, so that the web app gets the user
    // back when they are done; only over https.
    if (scheme == "https" && target.has_host() && is_outside_host(host_of(target))) {
        return NavigationOutcome::Allow;
    }

    // Any other site is not the web app: the user's browser is the place for it.
    return NavigationOutcome::OpenInBrowser;
}

bool is_server_api_host(const Url& target, const Url& server) {
    // A server on this machine (a developer's) has no domain to share: any loopback address
    // stands for its API, over http or https, on any port.
    if (has_loopback_host(server)) {
        return is_http_scheme(target.scheme()) && has_loopback_host(target);
    }

    // Otherwise the API host is a sibling of the server's host, over https only: app.example.com
    // has api.example.com (or api-eu.example.com), never api.example.org or an http address.
    if (target.scheme() != "https" || !target.has_host() || !server.has_host()) return false;

    // The parent domain holds a dot itself, so that a server on example.com does not make every
    // api*.com host its API.
    std::string_view server_host = host_of(server);
    std::size_t first_dot = server_host.find('.');
    if (first_dot == std::string_view::npos) return false;
    std::string_view parent = server_host.substr(first_dot + 1);
    if (parent.find('.') == std::string_view::npos) return false;

    std::string_view host = host_of(target);
    if (host.size() <= parent.size() + 1 || !host.ends_with(parent)) return false;
    if (host[host.size() - parent.size() - 1] != '.') return false;
    std::string_view label = host.substr(0, host.size() - parent.size() - 1);

    // Exactly one label before the parent: api.evil.example.com is not a sibling.
    return label.find('.') == std::string_view::npos && label.size() >= 3 && label.starts_with("api");
}

bool is_sign_in_path(const Url& target) {
    // "/accounts/acme/login/" is the same page as "/accounts/acme/login".
    std::string path = target.pathname();
    while (!path.empty() && path.back() == '/') path.pop_back();

    auto pieces = split(path, '/');
    if (pieces.size() != 4 || !pieces[0].empty() || pieces[1] != "accounts" || pieces[3] != "login") {
        return false;
    }

    // The account's name as the web app makes them; anything else is some other page.
    return is_sign_in_name(pieces[2]);
}

bool handle_navigation(const shell::AppHandle& app, const Url& target) {
    AppState& state = app.state<AppState>();

    // When the server can't take the sign-in in the browser, its sign-in page loads in the window
    // instead: that one address passes, once, though the policy would hand it over again.
    if (take_expected_navigation(state, target)) return true;

    Url server = current_server_url(state);
    NavigationOutcome outcome = decide_navigation(target, server);
    if (outcome == NavigationOutcome::Allow) return true;
    act_on_outcome(app, target, server, outcome);
    return false;
}

void handle_new_window(const shell::AppHandle& app, const Url& target) {
    Url server = current_server_url(app.state<AppState>());
    // The sign-in fallback's one address is for the main window's own load, not for a new window.
    NavigationOutcome outcome = decide_navigation(target, server);

    // The program has one window: a permitted address loads there instead. A blank or blob page
    // is what a script opens to write into: in the main window it would only replace the web app.
    if (outcome == NavigationOutcome::Allow) {
        if (target.scheme() == "about" || target.scheme() == "blob") return;
        if (auto window = app.get_window(main_window_label)) (void)window->navigate(target);
        return;
    }

    // Anything else is handed over as for a navigation; the shell never creates the window.
    act_on_outcome(app, target, server, outcome);
}

// The hooks hold a weak handle: the shell owns the window that owns the hooks.
std::function<bool(const Url&)> navigation_hook(const shell::AppHandle& app) {
    return [weak = app.weak()](const Url& target) {
        auto handle = weak.lock();
        return handle && handle_navigation(*handle, target);
    };
}

std::function<void(const Url&)> new_window_hook(const shell::AppHandle& app) {
    return [weak = app.weak()](const Url& target) {
        if (auto handle = weak.lock()) handle_new_window(*handle, target);
    };
}

namespace {

// A hook that asks the policy about the target and the current server, and acts on nothing.
std::function<bool(const Url&)> policy_question(const shell::AppHandle& app, NavigationOutcome outcome) {
    return [weak = app.weak(), outcome](const Url& target) {
        auto handle = weak.lock();
        if (!handle) return false;
        Url server = current_server_url(handle->state<AppState>());
        return decide_navigation(target, server) == outcome;
    };
}

}  // namespace

std::function<bool(const Url&)> decide_at_once_hook(const shell::AppHandle& app) {
    return policy_question(app, NavigationOutcome::DesktopSignIn);
}

std::function<bool(const Url&)> would_allow_hook(const shell::AppHandle& app) {
    return policy_question(app, NavigationOutcome::Allow);
}

void act_on_outcome(const shell::AppHandle& app, const Url& target, const Url& server,
                    NavigationOutcome outcome) {
    switch (outcome) {
    case NavigationOutcome::OpenInBrowser:
        (void)app.open_url(target.href());
        break;
    case NavigationOutcome::DesktopSignIn:
        start_desktop_sign_in(app, server, target);
        break;
    case NavigationOutcome::Refuse:
    case NavigationOutcome::Allow:
        break;
    }
}

std::optional<Url> desktop_sign_in_address(const Url& server, const Url& sign_in_url) {
    auto endpoint = Url::parse(desktop_sign_in_path, &server);
    if (!endpoint) return std::nullopt;
    std::string address = endpoint->href();
    address += '?';
    address += desktop_sign_in_query_key;
    address += '=';
    address += shell::url::form_urlencode(sign_in_url.href());
    return Url::parse(address);
}

void conclude_desktop_sign_in(const shell::AppHandle& app, const Url& server, const Url& sign_in_url,
                              const shell::Result<int>& status) {
    // A redirect is how the server says that it takes the sign-in in the browser. Any other
    // answer, or none in time, leaves the sign-in to the page itself, in the window.
    if (status && *status >= 300 && *status <= 399) {
        if (auto address = desktop_sign_in_address(server, sign_in_url)) {
            (void)app.open_url(address->href());
            return;
        }
    }
    fall_back_to_sign_in_page(app, sign_in_url);
}

void fall_back_to_sign_in_page(const shell::AppHandle& app, const Url& sign_in_url) {
    // The navigation hook sent this address here; it must pass the hook this once, or the
    // window would hand it to the sign-in again without end.
    set_expected_navigation(app.state<AppState>(), sign_in_url);
    if (auto window = app.get_window(main_window_label)) (void)window->navigate(sign_in_url);
}

namespace {

struct SignInAttempt {
    Url server;
    Url sign_in_url;
};

// The application's sign-in probes that are out, and the attempts that wait for one of them.
// A probe that ends hands its place to the next waiting attempt, so no more than the bound are
// ever out. Kept in the application's state: it goes with the application, with the probes.
struct SignInProbes {
    std::mutex lock;
    std::size_t running = 0;
    std::deque<SignInAttempt> waiting;
};

SignInProbes& sign_in_probes(const shell::AppHandle& app) {
    if (auto* probes = app.try_state<SignInProbes>()) return *probes;
    // Of two made at the same time, the registry keeps the first.
    app.manage(std::make_shared<SignInProbes>());
    return app.state<SignInProbes>();
}

void probe_for_sign_in(const shell::AppHandle& app, SignInAttempt attempt);

// A probe has ended: the next waiting attempt takes its place.
void next_sign_in_probe(const shell::AppHandle& app) {
    SignInProbes& probes = sign_in_probes(app);
    std::optional<SignInAttempt> next;
    {
        std::lock_guard lock(probes.lock);
        if (probes.waiting.empty()) {
            --probes.running;
            return;
        }
        next = std::move(probes.waiting.front());
        probes.waiting.pop_front();
    }
    probe_for_sign_in(app, std::move(*next));
}

void probe_for_sign_in(const shell::AppHandle& app, SignInAttempt attempt) {
    // Whether the server takes the sign-in in the browser is its answer on an address of its
    // own origin: the page's sign-in address may be on another host (its API host).
    auto probe = Url::parse(desktop_sign_in_path, &attempt.server);
    if (!probe) {
        fall_back_to_sign_in_page(app, attempt.sign_in_url);
        next_sign_in_probe(app);
        return;
    }
    app.probe_http_status(*probe, desktop_sign_in_probe_limit,
                          [attempt = std::move(attempt)](shell::AppHandle& app, shell::Result<int> status) {
                              conclude_desktop_sign_in(app, attempt.server, attempt.sign_in_url, status);
                              next_sign_in_probe(app);
                          });
}

}  // namespace

void start_desktop_sign_in(const shell::AppHandle& app, const Url& server, const Url& sign_in_url) {
    SignInProbes& probes = sign_in_probes(app);
    bool probe_now = false;
    {
        std::lock_guard lock(probes.lock);
        if (probes.running < max_running_sign_in_probes) {
            ++probes.running;
            probe_now = true;
        } else if (probes.waiting.size() < max_waiting_sign_in_probes) {
            probes.waiting.push_back(SignInAttempt{server, sign_in_url});
            return;
        }
    }
    if (probe_now) {
        probe_for_sign_in(app, SignInAttempt{server, sign_in_url});
    } else {
        // Too many at once: as for a probe that failed.
        fall_back_to_sign_in_page(app, sign_in_url);
    }
}

}  // namespace tovenmark
