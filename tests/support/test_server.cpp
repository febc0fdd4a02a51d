#include "test_server.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tovenmark::testing {

std::string test_server_script() { return TOVENMARK_TEST_SERVER_SCRIPT; }

std::string query_value(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    return encoded;
}

#ifdef _WIN32
TestServer::TestServer(std::vector<std::string> arguments) {
    if (!arguments.empty()) {
        error_ = "the shared test server of the Windows tests takes no extra arguments";
        return;
    }
    const char* port = std::getenv("TOVENMARK_TEST_SERVER_PORT");
    if (port) std::from_chars(port, port + std::strlen(port), port_);
    if (port_ <= 0) {
        port_ = 0;
        error_ = "no test server: run the program through tests/support/with-test-server";
    }
}
#else
TestServer::TestServer(std::vector<std::string> arguments) {
    ProcessOptions options;
    options.argv = {"python3", test_server_script()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    auto started = Process::start(options);
    if (!started) {
        error_ = started.error();
        return;
    }
    process_.emplace(std::move(*started));
    auto line = process_->read_line(30s);
    int port = 0;
    if (line) std::from_chars(line->data(), line->data() + line->size(), port);
    if (port <= 0) {
        error_ = "the test server did not start: " + process_->error_output();
        return;
    }
    port_ = port;
}
#endif

std::string TestServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestServer::url(std::string_view path) const { return origin() + std::string(path); }

}  // namespace tovenmark::testing
