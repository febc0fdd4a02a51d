// The loopback test server (test_server.py) as a C++ test sees it: started on a free port of
// 127.0.0.1, stopped when the object goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include "process.h"
#endif

namespace tovenmark::testing {

class TestServer {
public:
    // Starts the server with the extra arguments (e.g. {"--auth-status", "200"}); fails the
    // test's expectations through ok() when it does not come up.
    // On Windows the test program cannot start it (under Wine it is a program of the host): the
    // tests share the one that tests/support/with-test-server runs the program beside, without
    // extra arguments.
    explicit TestServer(std::vector<std::string> arguments = {});

    bool ok() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // The origin followed by the path ("/page/a").
    std::string url(std::string_view path) const;

private:
#ifndef _WIN32
    std::optional<Process> process_;
#endif
    int port_ = 0;
    std::string error_;
};

// Where test_server.py lives in the source tree.
std::string test_server_script();

#ifndef _WIN32
// Starts a loopback server that prints the port it listens on as its first line (test_server.py,
// recording_proxy.py) and keeps it in `process`; the port, or 0 with `error` saying why, naming
// the server as `what`.
int start_server_process(const ProcessOptions& options, std::string_view what, std::optional<Process>& process,
                         std::string& error);

// One GET of the path on a connection of its own to the IPv4 address and port (20 s at the
// most), answered without a proxy or redirects; the body, or nothing when there is no answer.
std::optional<std::string> get_body(const std::string& address, int port, const std::string& path);
#endif

// The text percent-encoded for a query value of the server's pages: every byte but
// A-Z a-z 0-9 - . _ ~ as %XX.
std::string query_value(std::string_view text);

}  // namespace tovenmark::testing
