#include "test_server.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdint>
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
    port_ = start_server_process(options, "the test server", process_, error_);
}

int start_server_process(const ProcessOptions& options, std::string_view what, std::optional<Process>& process,
                         std::string& error) {
    auto started = Process::start(options);
    if (!started) {
        error = started.error();
        return 0;
    }
    process.emplace(std::move(*started));
    auto line = process->read_line(30s);
    int port = 0;
    if (line) std::from_chars(line->data(), line->data() + line->size(), port);
    if (port <= 0) {
        error = std::string(what) + " did not start: " + process->error_output();
        return 0;
    }
    return port;
}

std::optional<std::string> get_body(const std::string& address, int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &socket_address.sin_addr);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + address + ":" + std::to_string(port) +
                                    "\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
        }
    }
    ::close(fd);
    const auto body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return std::nullopt;
    return answer.substr(body + 4);
}
#endif

std::string TestServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestServer::url(std::string_view path) const { return origin() + std::string(path); }

}  // namespace tovenmark::testing
