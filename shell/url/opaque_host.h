// Opaque hosts, the hosts of URLs whose scheme is not special (URL Standard, 3.5 "Host parsing").
#pragma once

#include <string>
#include <string_view>

namespace shell::url::detail {

// URL Standard, concept-opaque-host-parser
// Appends the opaque host to out; on failure returns false and leaves out as it was.
bool parse_opaque_host(std::string_view input, std::string& out);

}  // namespace shell::url::detail
