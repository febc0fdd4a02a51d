// WHATWG URL parsing, origins, the form-urlencoded byte serializer and URL patterns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace shell::url {

// URL Standard, concept-host: a domain, an IPv4 address, an IPv6 address, an opaque host (the
// host of a URL whose scheme is not special) or the empty host. Hosts are equal when they are the
// same host, however they were written: "EXAMPLE.com" and "example.com", "0x7F.1" and
// "127.0.0.1", "[0:0::1]" and "[::1]" (each parses to the same value), while a domain, an address
// and an opaque host are never equal to one another.
class Host {
public:
    enum class Kind : std::uint8_t { Empty, Domain, Ipv4, Ipv6, Opaque };
    using Ipv4Address = std::uint32_t;                 // the first byte in the highest bits
    using Ipv6Address = std::array<std::uint16_t, 8>;  // the pieces in order

    Host() = default;  // the empty host
    static Host ipv4(Ipv4Address address) { return Host(Value(std::in_place_index<2>, address)); }
    static Host ipv6(const Ipv6Address& address) { return Host(Value(std::in_place_index<3>, address)); }
    // URL Standard, concept-host-parser: is_opaque for the host of a URL whose scheme is not
    // special. The input is UTF-8.
    static std::optional<Host> parse(std::string_view input, bool is_opaque = false);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The ASCII domain, or the opaque host as percent-encoded; empty for the other kinds.
    std::string_view name() const;
    std::optional<Ipv4Address> ipv4_address() const;
    std::optional<Ipv6Address> ipv6_address() const;

    // URL Standard, concept-host-serializer (an IPv6 address in brackets).
    std::string serialize() const;
    void serialize_to(std::string& out) const;

    bool operator==(const Host&) const = default;

private:
    struct Name {
        std::string text;
        bool operator==(const Name&) const = default;
    };
    // In the order of Kind: a domain and an opaque host are both names, told apart by the index.
    using Value = std::variant<std::monostate, Name, Ipv4Address, Ipv6Address, Name>;
    explicit Host(Value value) : value_(std::move(value)) {}
    // The host of that kind whose serialisation the host parser wrote as text.
    static Host from_serialization(Kind kind, std::string_view text);
    Value value_;
    friend class Url;
};

// URL Standard, concept-url-origin
struct TupleOrigin {
    std::string scheme;
    Host host;
    std::optional<std::uint16_t> port;  // null when the port is the scheme's default
    bool operator==(const TupleOrigin&) const = default;
};
struct OpaqueOrigin {};
using Origin = std::variant<TupleOrigin, OpaqueOrigin>;

class UrlParser;

namespace detail {
// Which special scheme a URL has, if any (the table of them is in shell/url/scheme.h).
enum class SchemeType : std::uint8_t { NotSpecial, Http, Https, Ws, Wss, Ftp, File };
}  // namespace detail

// A parsed absolute URL. All getters return the values of the JavaScript URL object.
// Input is UTF-8; the URL's serialisation (href) is ASCII.
class Url {
public:
    // URL Standard, concept-url-parser (no state override)
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

    // URL object getters.
    const std::string& href() const { return href_; }
    std::string protocol() const;   // scheme followed by ":"
    std::string username() const;
    std::string password() const;
    std::string host() const;       // host[:port]
    std::string hostname() const;   // serialised host ("" when null)
    std::string port() const;       // "" when null
    std::string pathname() const;
    std::string search() const;     // "" or "?query"
    std::string hash() const;       // "" or "#fragment"
    std::string origin() const;     // serialised origin, "null" when opaque

    // Record access.
    std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }  // without ":"
    bool has_host() const { return has_host_; }         // host is not null
    std::optional<Host> host_record() const;            // absent when null
    std::optional<std::string_view> host_text() const;  // serialised host, absent when null
    std::optional<std::uint16_t> port_number() const { return port_; }  // null when default or absent
    bool has_query() const { return query_start_ != kNone; }  // query is not null (may be empty)
    std::optional<std::string_view> query() const;      // without "?"
    std::optional<std::string_view> fragment() const;   // without "#"
    bool is_special() const { return scheme_type_ != SchemeType::NotSpecial; }
    bool has_opaque_path() const { return opaque_path_; }
    Origin origin_record() const;

    // Views into href() without copies.
    std::string_view path_text() const;                 // the URL path serialised, as pathname()
    bool includes_credentials() const { return has_host_ && username_end_ != host_start_; }

    bool operator==(const Url& other) const { return href_ == other.href_; }

private:
    using SchemeType = detail::SchemeType;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // The URL is stored as its serialisation plus component offsets into it, so href() is free
    // and every getter is a substring:
    //
    //   scheme ":" [ "//" [ username [ ":" password ] "@" ] host [ ":" port ] ] [ "/." ] path
    //   [ "?" query ] [ "#" fragment ]
    //
    // scheme_end_ is the index of the ':' after the scheme. With a host, the username starts at
    // scheme_end_ + 3 and ends at username_end_, which equals host_start_ without credentials.
    // host_end_ ends the host, authority_end_ ends the port (or equals host_end_). Without a host,
    // all four are scheme_end_ + 1. path_start_ is where the URL path begins, after the "/." that
    // a host-less path starting with "//" gets. query_start_ / fragment_start_ index the '?' / '#',
    // or are kNone when the query / fragment is null.
    std::string href_;
    std::uint32_t scheme_end_ = 0;
    std::uint32_t username_end_ = 0;
    std::uint32_t host_start_ = 0;
    std::uint32_t host_end_ = 0;
    std::uint32_t authority_end_ = 0;
    std::uint32_t path_start_ = 0;
    std::uint32_t query_start_ = kNone;
    std::uint32_t fragment_start_ = kNone;
    std::optional<std::uint16_t> port_;
    SchemeType scheme_type_ = SchemeType::NotSpecial;
    Host::Kind host_kind_ = Host::Kind::Empty;  // what the serialised host is, when there is one
    bool has_host_ = false;
    bool opaque_path_ = false;

    std::uint32_t path_end() const;
    std::uint32_t size_u32() const { return static_cast<std::uint32_t>(href_.size()); }
    friend class UrlParser;
};

std::string serialize_origin(const Origin& origin);

// Tuple origins equal when scheme, host and port are equal; an opaque origin equals nothing.
bool same_origin(const Url& a, const Url& b);

// URL Standard, concept-urlencoded-byte-serializer
std::string form_urlencode(std::string_view bytes);

// URL Standard, concept-domain-to-ascii (beStrict false)
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The part of the URL Pattern standard the permission lists use: literal text and the "*"
// wildcard in each component, with the constructor string's rules for omitted components
// (https://app.tovenmark.com matches every page of that origin on the default port;
// https://*.tovenmark.com matches its subdomains but not tovenmark.com itself). Literal text is
// canonicalised as the standard does (the hostname through the host parser, and so on). Pattern
// syntax beyond that (named groups, regular expressions, "{}" groups, modifiers) makes parse()
// return nullopt, as do patterns the standard rejects.
class UrlPattern {
public:
    // URL Pattern Standard, url-pattern-create with a constructor string; base_url
    // (empty: none) resolves a relative pattern.
    static std::optional<UrlPattern> parse(std::string_view pattern, std::string_view base_url = {});
    // URL Pattern Standard, url-pattern-match given a URL: whether every component matches.
    bool test(const Url& url) const;

    // The canonical component pattern strings (the URLPattern object's getters), e.g. "https", "*".
    const std::string& protocol() const { return protocol_.pattern; }
    const std::string& username() const { return username_.pattern; }
    const std::string& password() const { return password_.pattern; }
    const std::string& hostname() const { return hostname_.pattern; }
    const std::string& port() const { return port_.pattern; }
    const std::string& pathname() const { return pathname_.pattern; }
    const std::string& search() const { return search_.pattern; }
    const std::string& hash() const { return hash_.pattern; }

private:
    // URL Pattern Standard, component
    struct Component {
        // Literal text around the wildcards: literals.size() == wildcards + 1. A wildcard matches
        // any run of code points.
        std::vector<std::string> literals;
        std::string pattern;  // the pattern string
        bool match(std::string_view value) const;
    };
    Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
    friend struct UrlPatternBuilder;
};

}  // namespace shell::url
