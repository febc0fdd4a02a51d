/*
 * Turns each loss of the page into at most one navigation of the main window, with a more cautious
 * destination the closer losses follow each other. The hook's calls share one loss record, updated
 * under its lock. The start path is stored before the navigation, so it is in place when the start
 * screen loads.
 */
#include "lib/page_recovery.h"

#include <memory>

#include "lib/app_state.h"
#include "lib/main_window.h"

namespace tovenmark {

namespace {

using shell::url::Url;

constexpr std::string_view start_screen_reference = "index.html";
constexpr std::string_view chooser_reference = "index.html?choose=1";

}  // namespace

std::optional<std::string> start_path_of(const Url& address, const Url& server) {
    if (!shell::url::same_origin(address, server)) return std::nullopt;
    std::string path = address.pathname();
    const std::size_t first = path.find_first_not_of('/');
    // Slashes are collapsed so that "//host/x" becomes "/host/x" and can't be read as naming
    // another host; a path of slashes alone becomes "/".
    path.erase(0, first == std::string::npos ? path.size() : first);
    path.insert(path.begin(), '/');
    if (address.has_query()) {
        path += '?';
        path += address.query().value_or(std::string_view{});
    }
    return path;
}

void handle_page_lost(const shell::AppHandle& app, PageLosses& losses, const std::optional<Url>& address,
                      std::chrono::steady_clock::time_point now) {
    int step = 0;
    {
        std::lock_guard lock(losses.lock);
        // The gap is measured from the previous loss, not the run's first: losses at 0, 50 and 100
        // seconds give steps 0, 1 and 2, while a gap of exactly 60 seconds starts again at 0.
        if (!losses.last || now - *losses.last >= page_loss_run) losses.in_run = 0;
        step = losses.in_run++;
        losses.last = now;
    }
    auto window = app.get_window(main_window_label);
    if (!window) return;

    if (step == 0 && address) {
        AppState& state = app.state<AppState>();
        if (auto path = start_path_of(*address, current_server_url(state))) set_start_path(state, std::move(*path));
    }
    auto start_screen = app.builtin_url(step >= 2 ? chooser_reference : start_screen_reference);
    if (start_screen) (void)window->navigate(*start_screen);
}

std::function<void(const std::optional<Url>&)> page_lost_hook(const shell::AppHandle& app) {
    // A weak handle, as the other hooks hold: the shell owns the window that owns the hook.
    auto losses = std::make_shared<PageLosses>();
    return [weak = app.weak(), losses](const std::optional<Url>& address) {
        auto locked = weak.lock();
        if (!locked) return;
        handle_page_lost(*locked, *losses, address, std::chrono::steady_clock::now());
    };
}

}  // namespace tovenmark
