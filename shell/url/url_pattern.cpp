// URL patterns: creating one from a constructor string, and matching URLs against it.
#include "url_pattern_builder.h"

#include "constructor_string_parser.h"
#include "pattern_canonicalization.h"
#include "pattern_parser.h"
#include "scheme.h"

#include <shell/url.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace shell::url {

using namespace detail;

namespace {

// URL Pattern Standard, is-an-absolute-pathname (type "pattern")
bool is_an_absolute_pathname(std::string_view input) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// URL Pattern Standard, process-a-urlpatterninit for type "pattern": without a base
// URL every value is kept as it is (the protocol loses a trailing ':'); a base URL supplies the
// components the constructor string leaves out, escaped as pattern strings.
std::optional<PatternInit> process_pattern_init(const PatternInit& init, const Url* base_url) {
    PatternInit result;
    if (base_url != nullptr) {
        const auto escaped = [](std::string_view s) { return escape_pattern_string(s); };
        const auto has = [&](std::initializer_list<ComponentIndex> components) {
            for (auto c : components) {
                if (init[c]) return true;
            }
            return false;
        };
        if (!init[kProtocol]) result[kProtocol] = escaped(base_url->scheme());
        if (!has({kProtocol, kHostname})) result[kHostname] = escaped(base_url->host_text().value_or(""));
        if (!has({kProtocol, kHostname, kPort})) result[kPort] = base_url->port();
        if (!has({kProtocol, kHostname, kPort, kPathname})) result[kPathname] = escaped(base_url->path_text());
        if (!has({kProtocol, kHostname, kPort, kPathname, kSearch})) {
            result[kSearch] = escaped(base_url->query().value_or(""));
        }
        if (!has({kProtocol, kHostname, kPort, kPathname, kSearch, kHash})) {
            result[kHash] = escaped(base_url->fragment().value_or(""));
        }
    }
    if (init[kProtocol]) {
        std::string stripped = *init[kProtocol];
        if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
        result[kProtocol] = stripped;
    }
    for (auto c : {kUsername, kPassword, kHostname, kPort}) {
        if (init[c]) result[c] = init[c];
    }
    if (init[kPathname]) {
        result[kPathname] = init[kPathname];
        if (base_url != nullptr && !base_url->has_opaque_path() && !is_an_absolute_pathname(*result[kPathname])) {
            const std::string base_url_path = escape_pattern_string(base_url->path_text());
            const std::size_t slash_index = base_url_path.rfind('/');
            if (slash_index != std::string::npos) {
                result[kPathname] = base_url_path.substr(0, slash_index + 1) + *result[kPathname];
            }
        }
    }
    for (auto c : {kSearch, kHash}) {
        if (init[c]) {
            std::string value = *init[c];
            if (!value.empty() && value.front() == (c == kSearch ? '?' : '#')) value.erase(0, 1);
            result[c] = value;
        }
    }
    return result;
}

// Whether port is the default port of the special scheme, both as pattern strings.
bool is_default_port_of(std::string_view scheme, std::string_view port) {
    const SpecialScheme* special = find_special_scheme(scheme);
    return special != nullptr && special->default_port && std::to_string(*special->default_port) == port;
}

// URL Pattern Standard, hostname-pattern-is-an-ipv6-address
bool hostname_pattern_is_an_ipv6_address(std::string_view input) {
    if (input.size() < 2) return false;
    if (input[0] == '[') return true;
    return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

}  // namespace

std::optional<UrlPatternBuilder::Component> UrlPatternBuilder::compile_component(
    std::string_view input, EncodingCallback encoding_callback, const Options& options) {
    auto part_list = parse_pattern_string(input, options, encoding_callback);
    if (!part_list) return std::nullopt;
    Component component;
    component.literals.emplace_back();
    for (const Part& part : *part_list) {
        if (part.full_wildcard) {
            component.literals.back() += part.prefix;
            component.literals.emplace_back();
        } else {
            component.literals.back() += part.value;
        }
    }
    component.pattern = generate_pattern_string(*part_list, options);
    return component;
}

bool UrlPatternBuilder::protocol_component_matches_a_special_scheme(const Component& protocol_component) {
    for (const SpecialScheme& special : kSpecialSchemes) {
        if (protocol_component.match(special.name)) return true;
    }
    return false;
}

// URL Pattern Standard, url-pattern-create
std::optional<UrlPattern> UrlPatternBuilder::create(std::string_view input, std::string_view base_url_string) {
    // Set init to the result of running parse a constructor string given input.
    const auto init = parse_constructor_string(input);
    if (!init) return std::nullopt;
    std::optional<Url> base_url;
    if (!base_url_string.empty()) {
        base_url = Url::parse(base_url_string);
        if (!base_url) return std::nullopt;
    } else if (!(*init)[kProtocol]) {
        // A relative constructor string needs a base URL.
        return std::nullopt;
    }
    auto processed_init = process_pattern_init(*init, base_url ? &*base_url : nullptr);
    if (!processed_init) return std::nullopt;
    PatternInit& p = *processed_init;
    for (auto& component : p) {
        if (!component) component = "*";
    }
    if (is_default_port_of(*p[kProtocol], *p[kPort])) p[kPort] = "";

    UrlPattern url_pattern;
    const auto compile = [](Component& out, const std::string& value, EncodingCallback callback,
                            const Options& options) {
        auto component = compile_component(value, callback, options);
        if (!component) return false;
        out = std::move(*component);
        return true;
    };
    if (!compile(url_pattern.protocol_, *p[kProtocol], canonicalize_protocol, default_options) ||
        !compile(url_pattern.username_, *p[kUsername], canonicalize_userinfo, default_options) ||
        !compile(url_pattern.password_, *p[kPassword], canonicalize_userinfo, default_options) ||
        !compile(url_pattern.hostname_, *p[kHostname],
                 hostname_pattern_is_an_ipv6_address(*p[kHostname]) ? canonicalize_ipv6_hostname
                                                                    : canonicalize_hostname,
                 hostname_options) ||
        !compile(url_pattern.port_, *p[kPort], canonicalize_port, default_options)) {
        return std::nullopt;
    }
    const bool special = protocol_component_matches_a_special_scheme(url_pattern.protocol_);
    if (!compile(url_pattern.pathname_, *p[kPathname], special ? canonicalize_pathname : canonicalize_opaque_pathname,
                 special ? pathname_options : default_options) ||
        !compile(url_pattern.search_, *p[kSearch], canonicalize_search, default_options) ||
        !compile(url_pattern.hash_, *p[kHash], canonicalize_hash, default_options)) {
        return std::nullopt;
    }
    return url_pattern;
}

std::optional<UrlPattern> UrlPattern::parse(std::string_view pattern, std::string_view base_url) {
    return UrlPatternBuilder::create(pattern, base_url);
}

// Whether value matches ^literals[0](.*)literals[1]...(.*)literals[n]$. Placing each middle
// literal at its first occurrence leaves the most room for the rest, so a match exists exactly
// when this finds one.
bool UrlPattern::Component::match(std::string_view value) const {
    if (literals.size() == 1) return value == literals.front();
    const std::string& first = literals.front();
    const std::string& last = literals.back();
    if (value.size() < first.size() + last.size() || !value.starts_with(first) || !value.ends_with(last)) {
        return false;
    }
    std::string_view middle = value.substr(first.size(), value.size() - first.size() - last.size());
    for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
        const std::size_t at = middle.find(literals[i]);
        if (at == std::string_view::npos) return false;
        middle.remove_prefix(at + literals[i].size());
    }
    return true;
}

// URL Pattern Standard, url-pattern-match given a URL
bool UrlPattern::test(const Url& url) const {
    return protocol_.match(url.scheme()) && username_.match(url.username()) && password_.match(url.password()) &&
           hostname_.match(url.host_text().value_or("")) && port_.match(url.port()) &&
           pathname_.match(url.path_text()) && search_.match(url.query().value_or("")) &&
           hash_.match(url.fragment().value_or(""));
}

}  // namespace shell::url
