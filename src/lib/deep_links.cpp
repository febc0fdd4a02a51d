#include "lib/deep_links.h"

#include <algorithm>

#include "lib/app_state.h"
#include "lib/commands.h"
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
    // A desktop may hand over several links; only the program's own scheme means anything here.
    auto link = std::ranges::find_if(links, [](const Url& url) { return url.scheme() == config::deep_link_scheme; });
    if (link == links.end()) return std::nullopt;

    // In tovenmark://invoices/42 the first segment ("invoices") is the URL's host: it is the
    // path's first segment on the server, letter case kept.
    std::string text(link->host_text().value_or(std::string_view{}));
    text += '/';

    std::string path = link->pathname();
    remove_leading_slashes(path);
    text += path;

    // Exactly one leading slash: "//host/x" would resolve against the server as another host.
    remove_leading_slashes(text);
    text.insert(text.begin(), '/');

    // "tovenmark://invoices/" and "tovenmark://invoices" are the same page.
    if (text.size() >= 2 && text.back() == '/') text.pop_back();

    // The query goes along, even an empty one; the fragment is not the server's, so it stays
    // behind.
    if (link->has_query()) {
        text += '?';
        text += link->query().value_or(std::string_view{});
    }
    return text;
}

void go_to_start_path(const shell::AppHandle& app, const std::string& path) {
    AppState& state = app.state<AppState>();

    Url server = current_server_url(state);

    std::optional<Url> current;
    if (auto window = app.get_window(main_window_label)) {
        if (auto address = window->url()) current = std::move(*address);
    }

    // The window shows the web app already: the link is followed at once, provided the path
    // stays on the server. A path that leaves it is dropped, and any earlier start path stays.
    if (current && shell::url::same_origin(*current, server)) {
        auto target = Url::parse(path, &server);
        if (target && shell::url::same_origin(*target, server)) {
            if (auto still_there = app.get_window(main_window_label)) (void)still_there->navigate(*target);
        }
        show_main_window(app);
        return;
    }

    // The start screen (or nothing yet) is showing: the path waits for the start screen's
    // open_server, which goes there once the server answers; the page loaded ahead was for
    // another path.
    set_start_path(state, path);
    end_server_load_ahead(app);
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
    // At every start, so that a moved or reinstalled program stays the links' handler; a failure
    // only costs the registration, never the start. It writes the handler's desktop entry and the
    // desktop's list of default handlers (4 to 25 ms), so it is done beside the start instead of
    // before the window is made.
    app.state<AppState>().desktop_registration.push([app = app.weak()] {
        if (auto alive = app.lock()) (void)alive->register_deep_link_schemes();
    });

    auto links = app.start_links();
    if (!links) return;
    if (auto path = start_path_from_links(*links)) set_start_path(app.state<AppState>(), std::move(*path));
}

}  // namespace tovenmark
