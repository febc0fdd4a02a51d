// IPv4 addresses in hosts (URL Standard, 3.5 "Host parsing" and 3.6 "Host serializing").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::url::detail {

// URL Standard, ends-in-a-number-checker: whether a domain is to be read as an IPv4 address.
bool ends_in_a_number(std::string_view input);

// URL Standard, concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input);

// URL Standard, concept-ipv4-serializer, appending to out.
void serialize_ipv4(std::uint32_t address, std::string& out);

}  // namespace shell::url::detail
