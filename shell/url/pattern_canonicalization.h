// Canonicalising the literal text of URL pattern components (URL Pattern Standard,
// "canonicalization"): each runs the URL parser, or part of it, on a dummy URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::url::detail {

// Each returns the canonical text, or nullopt where the standard throws.
std::optional<std::string> canonicalize_protocol(std::string_view value);
// The username and the password are encoded alike.
std::optional<std::string> canonicalize_userinfo(std::string_view value);
std::optional<std::string> canonicalize_hostname(std::string_view value);
std::optional<std::string> canonicalize_ipv6_hostname(std::string_view value);
std::optional<std::string> canonicalize_port(std::string_view value);
std::optional<std::string> canonicalize_pathname(std::string_view value);
std::optional<std::string> canonicalize_opaque_pathname(std::string_view value);
std::optional<std::string> canonicalize_search(std::string_view value);
std::optional<std::string> canonicalize_hash(std::string_view value);

}  // namespace shell::url::detail
