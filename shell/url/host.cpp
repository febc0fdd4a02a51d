// Hosts: the host parser, which hands each kind of host to its own file (domain.cpp, ipv4.cpp,
// ipv6.cpp, opaque_host.cpp), and the Host value with its serialisation.
#include "host.h"
#include "domain.h"
#include "ipv4.h"
#include "ipv6.h"
#include "opaque_host.h"
#include "percent_encoding.h"

#include <shell/url.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace shell::url::detail {

// URL Standard, concept-host-parser
std::optional<Host::Kind> parse_host(std::string& out, std::string_view input, bool is_opaque) {
    const std::size_t start = out.size();
    // 1. If input starts with U+005B ([), then:
    if (!input.empty() && input.front() == '[') {
        // 1. If input does not end with U+005D (]), IPv6-unclosed validation error, return failure.
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        // 2. Return the result of IPv6 parsing input with its leading U+005B ([) and trailing
        //    U+005D (]) removed.
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        out.push_back('[');
        serialize_ipv6(*address, out);
        out.push_back(']');
        return Host::Kind::Ipv6;
    }
    // 2. If isOpaque is true, then return the result of opaque-host parsing input.
    if (is_opaque) {
        if (!parse_opaque_host(input, out)) return std::nullopt;
        return out.size() == start ? Host::Kind::Empty : Host::Kind::Opaque;
    }
    // 3. Assert: input is not the empty string.
    // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
    //    input. (It stays UTF-8: ICU decodes it, turning ill-formed sequences into U+FFFD, which
    //    UTS #46 rejects exactly as it rejects a decoded U+FFFD.)
    // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
    // 6. If asciiDomain is failure, then return failure.
    const bool ok = input.find('%') == std::string_view::npos ? domain_to_ascii(out, input)
                                                              : domain_to_ascii(out, percent_decode(input));
    if (!ok) return std::nullopt;
    // 7. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
    const std::string_view ascii_domain(out.data() + start, out.size() - start);
    if (ends_in_a_number(ascii_domain)) {
        const auto address = parse_ipv4(ascii_domain);
        out.resize(start);
        if (!address) return std::nullopt;
        serialize_ipv4(*address, out);
        return Host::Kind::Ipv4;
    }
    // 8. Return asciiDomain.
    return Host::Kind::Domain;
}

}  // namespace shell::url::detail

namespace shell::url {

std::optional<Host> Host::parse(std::string_view input, bool is_opaque) {
    std::string serialised;
    const auto kind = detail::parse_host(serialised, input, is_opaque);
    if (!kind) return std::nullopt;
    return from_serialization(*kind, serialised);
}

// The text is what parse_host wrote for that kind, so the addresses read back without failing.
Host Host::from_serialization(Kind kind, std::string_view text) {
    switch (kind) {
    case Kind::Empty: break;
    case Kind::Domain: return Host(Value(std::in_place_index<1>, Name{std::string(text)}));
    case Kind::Ipv4: return ipv4(detail::parse_ipv4(text).value_or(0));
    case Kind::Ipv6: return ipv6(detail::parse_ipv6(text.substr(1, text.size() - 2)).value_or(Ipv6Address{}));
    case Kind::Opaque: return Host(Value(std::in_place_index<4>, Name{std::string(text)}));
    }
    return Host();
}

std::string_view Host::name() const {
    if (kind() == Kind::Domain) return std::get<1>(value_).text;
    if (kind() == Kind::Opaque) return std::get<4>(value_).text;
    return {};
}

std::optional<Host::Ipv4Address> Host::ipv4_address() const {
    if (const auto* address = std::get_if<Ipv4Address>(&value_)) return *address;
    return std::nullopt;
}

std::optional<Host::Ipv6Address> Host::ipv6_address() const {
    if (const auto* address = std::get_if<Ipv6Address>(&value_)) return *address;
    return std::nullopt;
}

// URL Standard, concept-host-serializer
void Host::serialize_to(std::string& out) const {
    switch (kind()) {
    case Kind::Empty: break;
    case Kind::Domain:
    case Kind::Opaque: out += name(); break;
    case Kind::Ipv4: detail::serialize_ipv4(std::get<Ipv4Address>(value_), out); break;
    case Kind::Ipv6:
        out.push_back('[');
        detail::serialize_ipv6(std::get<Ipv6Address>(value_), out);
        out.push_back(']');
        break;
    }
}

std::string Host::serialize() const {
    std::string out;
    serialize_to(out);
    return out;
}

}  // namespace shell::url
