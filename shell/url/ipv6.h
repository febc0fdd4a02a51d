// IPv6 addresses in hosts (URL Standard, 3.5 "Host parsing" and 3.6 "Host serializing").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::url::detail {

// URL Standard, concept-ipv6-parser: the address between the brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

// URL Standard, concept-ipv6-serializer, appending to out (without the brackets).
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out);

}  // namespace shell::url::detail
