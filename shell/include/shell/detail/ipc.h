// The page-to-native command channel, toolkit-free: backends hand it the raw request of the
// command transport and send back what it answers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <shell/app.h>

namespace shell::detail {

struct IpcRequest {
    std::string method;        // "POST", or "OPTIONS" for a preflight
    std::string command;       // the path of ipc://localhost/<command>, percent-decoded
    std::string body;          // the JSON argument object
    std::string window_label;  // the window whose web view made the request
    std::string origin;        // the Origin header of the calling frame ("" when absent)
};

struct IpcResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A command that the shell itself or one of its services answers ("window:set_badge_count").
using ShellCommand = std::function<Result<Json>(AppHandle& app, const Invoke& invoke)>;

}  // namespace shell::detail
