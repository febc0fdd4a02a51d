#include <shell/os/error_text.h>

#include <windows.h>

#include <shell/os/wide_text.h>

namespace shell::detail {

std::string windows_error_text(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = length > 0 ? from_wide(std::wstring_view(text, length)) : std::string();
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    if (out.empty()) out = "Error " + std::to_string(error);
    return out;
}

}  // namespace shell::detail
