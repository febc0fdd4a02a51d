/*
 * Converts between UTF-8 and UTF-16 with two system calls each way: the first gets no output
 * buffer and only measures, the second fills a string of exactly that size.
 */
#include <shell/os/wide_text.h>

#include <windows.h>

namespace shell::detail {

std::wstring to_wide(std::string_view utf8) {
    // The system call treats a length of zero as an error, so empty text is answered first.
    if (utf8.empty()) return {};
    const int length = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size);
    return out;
}

std::string from_wide(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int length = static_cast<int>(utf16.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace shell::detail
