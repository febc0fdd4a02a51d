#include "recording_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tovenmark::testing {

RecordingProxy::RecordingProxy() {
    auto started = Process::start({.argv = {"python3", TOVENMARK_RECORDING_PROXY_SCRIPT}});
    if (!started) {
        error_ = started.error();
        return;
    }
    process_.emplace(std::move(*started));
    auto line = process_->read_line(30s);
    int port = 0;
    if (line) std::from_chars(line->data(), line->data() + line->size(), port);
    if (port <= 0) {
        error_ = "the proxy did not start: " + process_->error_output();
        return;
    }
    port_ = port;
}

std::optional<std::vector<std::string>> RecordingProxy::requests() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /requests HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
        }
    }
    ::close(fd);
    const auto body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return std::nullopt;
    auto parsed = nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    return parsed.get<std::vector<std::string>>();
}

}  // namespace tovenmark::testing
