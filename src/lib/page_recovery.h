// What the main window shows when its page can't be kept: the page's web process ended again
// right after the shell had loaded the page once more (a crash, the memory limit). The window
// goes back to the start screen, which checks the server and hands the window over again.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <shell/app.h>
#include <shell/url.h>

namespace tovenmark {

// Losses closer together than this count as one run of losses; a run makes each step below
// give up a little more, so that a page that ends its web process whenever it loads can't keep
// the window going round.
inline constexpr std::chrono::seconds page_loss_run{60};

// The main window's memory of its recent losses, kept by its page-lost hook.
struct PageLosses {
    std::mutex lock;
    int in_run = 0;
    std::optional<std::chrono::steady_clock::time_point> last;
};

// The start path of an address on the server: its path with exactly one leading "/", and "?"
// and the query when it has one; nothing for an address on another origin.
std::optional<std::string> start_path_of(const shell::url::Url& address, const shell::url::Url& server);

// The main window's page was lost at `now`. The first loss of a run: the start screen, with the
// lost page (when it was on the server) as the pending start path, so the window reconnects
// there. The second: the start screen without it (the server's own start page). Any later one:
// the start screen's server chooser, which waits for the user.
void handle_page_lost(const shell::AppHandle& app, PageLosses& losses, const std::optional<shell::url::Url>& address,
                      std::chrono::steady_clock::time_point now);

// The hook the main window is built with.
std::function<void(const std::optional<shell::url::Url>&)> page_lost_hook(const shell::AppHandle& app);

}  // namespace tovenmark
