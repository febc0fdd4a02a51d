// Windows: the system's description of an error code, for the shell's failure texts.
#pragma once

#include <string>

namespace shell::detail {

// In UTF-8, without the line break the system ends it with ("Error <code>" when it has none).
std::string windows_error_text(unsigned long error);

}  // namespace shell::detail
