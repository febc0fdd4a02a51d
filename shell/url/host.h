// Host parsing (URL Standard, 3.5 "Host parsing"), writing the serialised host where the URL
// parser wants it: straight into a URL's serialisation.
#pragma once

#include <shell/url.h>

#include <optional>
#include <string>
#include <string_view>

namespace shell::url::detail {

// URL Standard, concept-host-parser
// Appends the serialised host to out and returns its kind; on failure returns nullopt and leaves
// out as it was.
std::optional<Host::Kind> parse_host(std::string& out, std::string_view input, bool is_opaque);

}  // namespace shell::url::detail
