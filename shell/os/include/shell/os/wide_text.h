// Windows: the system's UTF-16 text and the shell's UTF-8, for every call of a wide-character
// API. Ill-formed input (a lone surrogate, a broken byte sequence) becomes U+FFFD, never an
// exception. Windows builds only.
#pragma once

#include <string>
#include <string_view>

namespace shell::detail {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);

}  // namespace shell::detail
