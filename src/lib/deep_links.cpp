#include "lib/deep_links.h"

#include <algorithm>

#include "lib/app_state.h"
#include "lib/config.h"
#include "lib/main_window.h"

namespace tovenmark {

namespace {

using shell::url::Url;

void remove_leading_slashes(std::string& text) {
    std::size_t first = text.find_first_not_of('/');
    text.erase(0, first == std::string::npos ? text.size() : first);
}

}  // namespace

std::optional<std::string> start_path_from_links(const std::vector<Url>& links) {
    // 1. The first link of the program's scheme.
    auto link = std::ranges::find_if(links, [](const Url& url) { return url.scheme() == config::deep_link_scheme; });
    if (link == links.end()) return std::nullopt;

    // 2. The host as serialised (its letter case kept), then "/".
    std::string text(link->host_text().value_or(std::string_view{}));
    text += '/';

    // 3. The path without its leading slashes.
    std::string path = link->pathname();
    remove_leading_slashes(path);
    text += path;

    // 4. Exactly one leading slash: never protocol-relative.
    remove_leading_slashes(text);
    text.insert(text.begin(), '/');

    // 5. One trailing slash dropped.
    if (text.size() >= 2 && text.back() == '/') text.pop_back();

    // 6. The query, even an empty one. 7. The fragment is dropped.
    if (link->has_query()) {
        text += '?';
        text += link->query().value_or(std::string_view{});
    }
    return text;
}

void go_to_start_path(const shell::AppHandle& app, const std::string& path) {
    AppState& state = app.state<AppState>();

    // 1. The server URL, under the settings lock alone.
    Url server = current_server_url(state);

    // 2. and 3. The main window and the address it shows.
    std::optional<Url> current;
    if (auto window = app.get_window(main_window_label)) {
        if (auto address = window->url()) current = std::move(*address);
    }

    // 4. It shows the server: go there now, provided the path stays on the server.
    if (current && shell::url::same_origin(*current, server)) {
        auto target = Url::parse(path, &server);
        if (target && shell::url::same_origin(*target, server)) {
            if (auto still_there = app.get_window(main_window_label)) (void)still_there->navigate(*target);
        }
        // 5. The pending start path is left as it is.
        show_main_window(app);
        return;
    }

    // 6. No window, no address, or another origin: the path waits for open_server.
    set_start_path(state, path);
    show_main_window(app);
}

void handle_open_url(shell::AppHandle& app, const std::vector<Url>& links) {
    if (auto path = start_path_from_links(links)) {
        go_to_start_path(app, *path);
    } else {
        show_main_window(app);
    }
}

void store_start_link_path(const shell::AppHandle& app) {
    // 1. Register the schemes at every start; a failure is passed over.
    (void)app.register_deep_link_schemes();

    // 2. The links the process was started with.
    auto links = app.start_links();
    if (!links) return;
    if (auto path = start_path_from_links(*links)) set_start_path(app.state<AppState>(), std::move(*path));
}

}  // namespace tovenmark
