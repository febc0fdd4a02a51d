// Checks a typed server address and reduces it to the server's origin.
#pragma once

#include <string>
#include <string_view>

#include <shell/result.h>
#include <shell/url.h>

namespace tovenmark {

// The origin text to store, or one of the user-facing refusals.
shell::Result<std::string> check_server_address(std::string_view typed);

// This machine: the domain localhost, the address 127.0.0.1 or the address ::1.
bool is_loopback_host(const shell::url::Host& host);

}  // namespace tovenmark
