// Host parsing (URL Standard, 3.5 "Host parsing") and domain to ASCII.
#pragma once

#include <string>
#include <string_view>

namespace shell::url::detail {

// URL Standard, concept-host-parser
// Appends the serialised host to out; on failure returns false and leaves out as it was.
bool parse_host(std::string& out, std::string_view input, bool is_opaque);

// URL Standard, concept-domain-to-ascii, appending to out (beStrict false).
bool domain_to_ascii(std::string& out, std::string_view domain);

}  // namespace shell::url::detail
