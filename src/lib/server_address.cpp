#include "lib/server_address.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include <shell/assets.h>
#include <shell/url.h>
#include <shell/utf8.h>

namespace tovenmark {

namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// A malformed sequence is one byte that is no space; the bits of a well-shaped sequence count as
// they are, overlong or not.
shell::utf8::Decoded decode_at(std::string_view text, std::size_t at) {
    return shell::utf8::decode(text, at, shell::utf8::Policy::lenient);
}

// Removes Unicode white space from both ends.
std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        shell::utf8::Decoded decoded = decode_at(text, start);
        if (!is_white_space(decoded.code_point)) break;
        start += decoded.length;
    }
    // Scan forwards, remembering where the last non-space code point ends.
    std::size_t end = start;
    for (std::size_t at = start; at < text.size();) {
        shell::utf8::Decoded decoded = decode_at(text, at);
        at += decoded.length;
        if (!is_white_space(decoded.code_point)) end = at;
    }
    return text.substr(start, end - start);
}

}  // namespace

bool is_loopback_host(const shell::url::Host& host) {
    using shell::url::Host;
    static const std::array<Host, 3> loopback = {*Host::parse("localhost"), Host::ipv4(0x7F000001),
                                                 Host::ipv6({0, 0, 0, 0, 0, 0, 0, 1})};
    return std::ranges::find(loopback, host) != loopback.end();
}

shell::Result<std::string> check_server_address(std::string_view typed) {
    std::string_view trimmed = trim_white_space(typed);
    if (trimmed.empty()) return std::unexpected(std::string("Enter the server's address."));

    std::string candidate(trimmed);
    if (trimmed.find("://") == std::string_view::npos) candidate = "https://" + candidate;

    auto url = shell::url::Url::parse(candidate);
    if (!url) return std::unexpected(std::string("That isn't a web address."));

    auto host = url->host_text();
    if (!host || host->empty()) return std::unexpected(std::string("That address has no server name."));
    // The hosts of the built-in pages' and the commands' http form are the shell's, never a
    // server's.
    if (*host == shell::builtin_http_host || *host == shell::ipc_http_host) {
        return std::unexpected(std::string("That isn't a web address."));
    }
    bool loopback = is_loopback_host(*url->host_record());

    std::string_view scheme = url->scheme();
    if (scheme != "https" && !(scheme == "http" && loopback)) {
        return std::unexpected(std::string("Use an https:// address."));
    }

    // The parser has dropped a port equal to the scheme's default already.
    std::string origin(scheme);
    origin += "://";
    origin += *host;
    if (auto port = url->port_number()) {
        origin += ':';
        origin += std::to_string(*port);
    }
    return origin;
}

}  // namespace tovenmark
