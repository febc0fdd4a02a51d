// Compiling URL pattern components and creating URL patterns; a friend of UrlPattern.
#pragma once

#include "pattern_parser.h"

#include <shell/url.h>

#include <optional>
#include <string_view>

namespace shell::url {

struct UrlPatternBuilder {
    using Component = UrlPattern::Component;

    // URL Pattern Standard, compile a component
    // Instead of a regular expression, the component keeps the literal text between its wildcards
    // (the regular expression of such parts is ^literal(.*)literal...$).
    static std::optional<Component> compile_component(std::string_view input, detail::EncodingCallback encoding_callback,
                                                      const detail::Options& options);

    // URL Pattern Standard, protocol component matches a special scheme
    static bool protocol_component_matches_a_special_scheme(const Component& protocol_component);

    // URL Pattern Standard, create a URL pattern from a constructor string and a base URL string
    static std::optional<UrlPattern> create(std::string_view input, std::string_view base_url);
};

}  // namespace shell::url
