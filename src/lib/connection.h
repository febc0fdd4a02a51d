// A server that stops answering: the main window goes to the start screen's offline view, from
// where "Try again" comes back to the page the window was loading.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <shell/app.h>
#include <shell/url.h>

namespace tovenmark {

// How long the hand-over to the server (open_server) waits for the server's first response
// before the window gives up on it.
inline constexpr std::chrono::milliseconds handover_response_limit = std::chrono::seconds(30);

// The start screen, showing its offline view for the server.
inline constexpr std::string_view offline_start_screen = "index.html?offline";

// The page as a start path (its path, query and fragment) when it is on the server's origin.
std::optional<std::string> start_path_of_page(const shell::url::Url& page, const shell::url::Url& server);

// A top-level load of the main window failed because its server couldn't be reached: the page
// becomes the pending start path and the window shows the start screen's offline view.
void handle_load_failed(const shell::AppHandle& app, const shell::url::Url& target);
std::function<void(const shell::url::Url&)> load_failed_hook(const shell::AppHandle& app);

}  // namespace tovenmark
