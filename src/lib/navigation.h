// The navigation policy of the main window: what happens to every address it is about to load
// and to every page's request for a new window, and the desktop sign-in.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <shell/app.h>
#include <shell/url.h>

namespace tovenmark {

enum class NavigationOutcome { Allow, OpenInBrowser, DesktopSignIn, Refuse };

// The decision for a target address, given the current server URL. Pure.
NavigationOutcome decide_navigation(const shell::url::Url& target, const shell::url::Url& server);

// Whether the target is an API host of the server (or, for a server on this machine, any
// loopback address).
bool is_server_api_host(const shell::url::Url& target, const shell::url::Url& server);

// Whether the target's path is /accounts/<name>/login, trailing slashes aside.
bool is_sign_in_path(const shell::url::Url& target);

// The hooks the main window is built with. Each call reads the server URL afresh.
std::function<bool(const shell::url::Url&)> navigation_hook(const shell::AppHandle& app);
std::function<void(const shell::url::Url&)> new_window_hook(const shell::AppHandle& app);
// What the shell asks, without acting, about a page's navigation whose frame it can't tell yet:
// the desktop sign-in is decided at once, whatever started it, so that neither the sign-in
// address nor a redirect it answers with ever loads in its place.
std::function<bool(const shell::url::Url&)> decide_at_once_hook(const shell::AppHandle& app);
// Whether the policy lets an address load, asked without acting (nor letting the address of a
// sign-in fallback through): each step of the web app's page loaded ahead of the hand-over; what
// it wouldn't allow is left to the hand-over, where the navigation hook decides and acts.
std::function<bool(const shell::url::Url&)> would_allow_hook(const shell::AppHandle& app);

// The navigation hook's body: true lets the load go on.
bool handle_navigation(const shell::AppHandle& app, const shell::url::Url& target);
// The new-window hook's body: the request is always refused.
void handle_new_window(const shell::AppHandle& app, const shell::url::Url& target);

// Sign-in probes go out through the shell, at most this many at once; attempts beyond that wait
// for one of them, up to this many, and any further attempt gets the fallback at once (the
// sign-in page in the window), so that a page that keeps asking can't keep the server busy
// with probes without end.
inline constexpr std::size_t max_running_sign_in_probes = 4;
inline constexpr std::size_t max_waiting_sign_in_probes = 8;

// Carries out OpenInBrowser, DesktopSignIn (through a probe, see above) and Refuse.
void act_on_outcome(const shell::AppHandle& app, const shell::url::Url& target,
                    const shell::url::Url& server, NavigationOutcome outcome);

// The address the browser is sent to when the server takes the desktop sign-in:
// <server origin>/auth/desktop?to=<form-urlencoded sign-in address>.
std::optional<shell::url::Url> desktop_sign_in_address(const shell::url::Url& server,
                                                       const shell::url::Url& sign_in_url);

// Starts the desktop sign-in within the bounds above and returns at once: a probe of
// <server origin>/auth/desktop, whose answer concludes it on the main thread (as below), unless
// the application has ended by then.
void start_desktop_sign_in(const shell::AppHandle& app, const shell::url::Url& server,
                           const shell::url::Url& sign_in_url);

// What the probe's answer means: a redirect status hands the sign-in to the browser; any other
// answer, or none, loads the sign-in page in the window once.
void conclude_desktop_sign_in(const shell::AppHandle& app, const shell::url::Url& server,
                              const shell::url::Url& sign_in_url, const shell::Result<int>& status);

// The fallback of the desktop sign-in: the address passes the navigation hook once and the main
// window loads it.
void fall_back_to_sign_in_page(const shell::AppHandle& app, const shell::url::Url& sign_in_url);

}  // namespace tovenmark
