// The URL pattern canonicalisers. Each runs the basic URL parser with a state override on a
// dummy URL that has the component in question empty, and reads that component back.
#include "pattern_canonicalization.h"

#include "parser.h"
#include "percent_encoding.h"

#include <shell/url.h>

namespace shell::url::detail {
namespace {

using State = UrlParser::State;

// The dummy URLs the canonicalisers parse into, each parsed once.
struct DummyUrls {
    Url special;          // for the hostname: being special decides how the host parses
    Url no_default_port;  // a URL with a host whose scheme has no default port, so every port stays
    Url empty_path;       // special, with an empty path
    Url empty_query;      // special, with an empty query
    Url empty_fragment;   // with an empty fragment
};

const DummyUrls& dummy_urls() {
    static const DummyUrls urls = [] {
        DummyUrls dummies{*Url::parse("https://dummy.invalid/"), *Url::parse("dummy://dummy.invalid/"),
                          *Url::parse("https://dummy.invalid/"), *Url::parse("https://dummy.invalid/?"),
                          *Url::parse("https://dummy.invalid/#")};
        UrlParser::empty_path(dummies.empty_path);
        return dummies;
    }();
    return urls;
}

// The dummy URL after the basic URL parser ran on value with the state override, or nullopt
// where it fails.
std::optional<Url> parse_into(const Url& dummy, std::string_view value, State state_override) {
    Url url = dummy;
    if (!UrlParser::parse_with_state_override(value, url, state_override)) return std::nullopt;
    return url;
}

}  // namespace

// URL Pattern Standard, canonicalize a protocol
std::optional<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    const auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url) return std::nullopt;
    return std::string(url->scheme());
}

// URL Pattern Standard, canonicalize a username and canonicalize a password: both set the dummy
// URL's component (URL Standard, set the username / set the password), which encodes the value
// with the userinfo percent-encode set.
std::optional<std::string> canonicalize_userinfo(std::string_view value) {
    std::string out;
    percent_encode_append(out, value, kUserinfoSet);
    return out;
}

// URL Pattern Standard, canonicalize a hostname (hostname state as state override)
std::optional<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    const auto url = parse_into(dummy_urls().special, value, State::Hostname);
    if (!url) return std::nullopt;
    return std::string(url->host_text().value_or(""));
}

// URL Pattern Standard, canonicalize an IPv6 hostname
std::optional<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        if (!is_ascii_hex_digit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
            return std::nullopt;
        }
        result.push_back(ascii_lowercase(c));
    }
    return result;
}

// URL Pattern Standard, canonicalize a port (port state as state override), without a protocol
// value: the dummy URL's scheme has no default port.
std::optional<std::string> canonicalize_port(std::string_view value) {
    if (value.empty()) return std::string();
    const auto url = parse_into(dummy_urls().no_default_port, value, State::Port);
    if (!url) return std::nullopt;
    return url->port();
}

// URL Pattern Standard, canonicalize a pathname (path start state as state override)
std::optional<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // A pathname that does not start with '/' gets "/-" before it while it parses, so that its
    // first segment is not taken for a dot segment or the start of the path.
    const bool leading_slash = value.front() == '/';
    std::string modified_value = leading_slash ? std::string() : std::string("/-");
    modified_value += value;
    const auto url = parse_into(dummy_urls().empty_path, modified_value, State::PathStart);
    if (!url) return std::nullopt;
    std::string result = url->pathname();
    if (!leading_slash) result.erase(0, 2);
    return result;
}

// URL Pattern Standard, canonicalize an opaque pathname
// The opaque path state's encoding, without running the state itself: that state would take a
// '?' or '#' for the start of a query or fragment, and the tokenizer, which reads a code point's
// length from its lead byte, can leave one inside ill-formed UTF-8 here, which the pathname keeps.
std::optional<std::string> canonicalize_opaque_pathname(std::string_view value) {
    std::string input;
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }
    std::string out;
    percent_encode_append(out, input, kC0ControlSet);
    return out;
}

// URL Pattern Standard, canonicalize a search (query state as state override, on a special URL)
std::optional<std::string> canonicalize_search(std::string_view value) {
    const auto url = parse_into(dummy_urls().empty_query, value, State::Query);
    if (!url) return std::nullopt;
    return std::string(url->query().value_or(""));
}

// URL Pattern Standard, canonicalize a hash (fragment state as state override)
std::optional<std::string> canonicalize_hash(std::string_view value) {
    const auto url = parse_into(dummy_urls().empty_fragment, value, State::Fragment);
    if (!url) return std::nullopt;
    return std::string(url->fragment().value_or(""));
}

}  // namespace shell::url::detail
