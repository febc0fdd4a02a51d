// Checks a typed server address and reduces it to the server's origin.
#pragma once

#include <string>
#include <string_view>

#include <shell/result.h>

namespace tovenmark {

// The origin text to store, or one of the user-facing refusals.
shell::Result<std::string> check_server_address(std::string_view typed);

// "localhost", "127.0.0.1" and "[::1]", compared with the host as the URL parser serialises it.
bool is_loopback_host(std::string_view host);

}  // namespace tovenmark
