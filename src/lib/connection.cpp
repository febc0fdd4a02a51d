#include "lib/connection.h"

#include <memory>

#include "lib/app_state.h"
#include "lib/main_window.h"

namespace tovenmark {

using shell::url::Url;

std::optional<std::string> start_path_of_page(const Url& page, const Url& server) {
    if (!shell::url::same_origin(page, server)) return std::nullopt;
    return page.pathname() + page.search() + page.hash();
}

void handle_load_failed(const shell::AppHandle& app, const Url& target) {
    AppState& state = app.state<AppState>();
    // A page elsewhere (the API host, a sign-in page) can't be a start path: "Try again" goes to
    // the server, or to a start path that was pending already.
    if (auto path = start_path_of_page(target, current_server_url(state))) set_start_path(state, std::move(*path));
    auto window = app.get_window(main_window_label);
    auto offline = app.builtin_url(offline_start_screen);
    if (window && offline) (void)window->navigate(*offline);
}

std::function<void(const Url&)> load_failed_hook(const shell::AppHandle& app) {
    // A weak handle: the shell owns the window that owns the hook.
    return [weak = app.weak()](const Url& target) {
        if (auto locked = weak.lock()) handle_load_failed(*locked, target);
    };
}

}  // namespace tovenmark
