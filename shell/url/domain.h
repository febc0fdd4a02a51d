// Domains: domain to ASCII (URL Standard, 3.3 "IDNA"), through ICU's UTS #46 processor.
#pragma once

#include <string>
#include <string_view>

namespace shell::url::detail {

// URL Standard, concept-domain-to-ascii, appending to out (beStrict false).
// On failure returns false and leaves out as it was.
bool domain_to_ascii(std::string& out, std::string_view domain);

}  // namespace shell::url::detail
