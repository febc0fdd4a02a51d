// WHATWG URL parsing, origins, the form-urlencoded byte serializer and URL patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell::url {

// https://url.spec.whatwg.org/#concept-url-origin
struct TupleOrigin {
    std::string scheme;
    std::string host;               // serialised host
    std::optional<std::uint16_t> port;  // null when the port is the scheme's default
    bool operator==(const TupleOrigin&) const = default;
};
struct OpaqueOrigin {};
using Origin = std::variant<TupleOrigin, OpaqueOrigin>;

// A parsed absolute URL. All getters return the values of the JavaScript URL object.
class Url {
public:
    // https://url.spec.whatwg.org/#concept-url-parser (no state override)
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
    std::string_view scheme() const;                    // without ":"
    bool has_host() const;                              // host is not null
    std::optional<std::string_view> host_text() const;  // serialised host, absent when null
    std::optional<std::uint16_t> port_number() const;   // null when default or absent
    bool has_query() const;                             // query is not null (may be empty)
    std::optional<std::string_view> query() const;      // without "?"
    std::optional<std::string_view> fragment() const;   // without "#"
    bool is_special() const;
    bool has_opaque_path() const;
    Origin origin_record() const;

    bool operator==(const Url& other) const { return href_ == other.href_; }

private:
    // The URL is stored as its serialisation plus component offsets into it,
    // so href() is free and every getter is a substring.
    std::string href_;
    std::uint32_t scheme_end_ = 0;     // index of ':'
    std::uint32_t username_end_ = 0;
    std::uint32_t host_start_ = 0;
    std::uint32_t host_end_ = 0;
    std::uint32_t path_start_ = 0;
    std::uint32_t query_start_ = 0;    // index of '?' or npos-like sentinel
    std::uint32_t fragment_start_ = 0; // index of '#' or sentinel
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool opaque_path_ = false;
    bool special_ = false;
    friend struct UrlBuilder;
};

std::string serialize_origin(const Origin& origin);

// Tuple origins equal when scheme, host and port are equal; an opaque origin equals nothing.
bool same_origin(const Url& a, const Url& b);

// https://url.spec.whatwg.org/#concept-urlencoded-byte-serializer
std::string form_urlencode(std::string_view bytes);

// https://url.spec.whatwg.org/#concept-domain-to-ascii (beStrict false)
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The part of the URL Pattern standard the permission lists use: literal text and the "*"
// wildcard in each component, with the constructor string's rules for omitted components.
class UrlPattern {
public:
    static std::optional<UrlPattern> parse(std::string_view pattern, std::string_view base_url = {});
    bool test(const Url& url) const;

private:
    struct Component {
        // Alternating literal parts and wildcards; a wildcard matches any run of code points.
        std::vector<std::string> literals;  // literals.size() == wildcards + 1
        bool match(std::string_view value) const;
    };
    Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace shell::url
