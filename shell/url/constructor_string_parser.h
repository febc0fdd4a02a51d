// The constructor string parser (URL Pattern Standard, "constructor string parsing"): splits a
// pattern such as "https://*.example.com/app/*" into its component pattern strings.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace shell::url::detail {

enum ComponentIndex { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kComponentCount };

// URL Pattern Standard, dictdef-urlpatterninit (without baseURL)
using PatternInit = std::array<std::optional<std::string>, kComponentCount>;

// URL Pattern Standard, parse a constructor string
std::optional<PatternInit> parse_constructor_string(std::string_view input);

}  // namespace shell::url::detail
