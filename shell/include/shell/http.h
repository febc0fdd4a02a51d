// A single HTTP exchange for probes: one GET, no headers of the caller's own, redirects not
// followed, the body never read.
#pragma once

#include <chrono>
#include <string>

#include <shell/result.h>
#include <shell/url.h>

namespace shell {

// Sends GET to the address and answers the response's status code once the response head has
// arrived. The whole exchange (connection, request, response head) is limited to `limit`.
// Fails with a description on time-out, connection or TLS failure.
Result<int> http_get_status(const url::Url& address, std::chrono::milliseconds limit);

}  // namespace shell
