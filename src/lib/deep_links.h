// Links of the program's own scheme: the start path they stand for, and where it is applied.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <shell/app.h>
#include <shell/url.h>

namespace tovenmark {

// The start path of the first link of the program's scheme: "/" and the link's host and path
// without leading slashes, one trailing slash dropped, then "?" and the query when it has one.
// Nothing when no link has the scheme.
std::optional<std::string> start_path_from_links(const std::vector<shell::url::Url>& links);

// Navigates the main window there at once when it shows the server; otherwise keeps the path
// pending for the next open_server. The window comes forward either way.
void go_to_start_path(const shell::AppHandle& app, const std::string& path);

// The deep-link service's open-URL handler.
void handle_open_url(shell::AppHandle& app, const std::vector<shell::url::Url>& links);

// At start: registers the program's schemes with the system and keeps the start path of the
// launch's links as the pending start path. Failures are passed over.
void store_start_link_path(const shell::AppHandle& app);

}  // namespace tovenmark
