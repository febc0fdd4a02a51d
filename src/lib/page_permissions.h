// Which permission requests of pages the user is asked about: those of the server's own pages.
#pragma once

#include <functional>

#include <shell/app.h>
#include <shell/url.h>

namespace tovenmark {

// Camera, microphone, screen sharing, reading the clipboard and the location are asked about
// when the page is on the server's origin or its API host; everything else, and every other
// origin, is refused without a question. Pure.
shell::PermissionAnswer decide_permission(const shell::PermissionRequest& request, const shell::url::Url& server);

// The main window's permission hook; it reads the server URL afresh for every request.
std::function<shell::PermissionAnswer(const shell::PermissionRequest&)> permission_hook(const shell::AppHandle& app);

}  // namespace tovenmark
