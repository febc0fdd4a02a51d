#include "opener.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <shell/os/wide_text.h>
#include <shell/url.h>

#include <shell/os/error_text.h>

namespace shell::win32 {

namespace {

// The address as the system gets it: the handler's command line takes it in place of "%1",
// inside quotes, so nothing in it may end the quotes or the argument. The parser already encodes
// these everywhere but in the path of an address like mailto:.
std::string armoured(std::string_view href) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : href) {
        if (c <= 0x20 || c == '"' || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string shell_execute_error_text(std::intptr_t code) {
    switch (code) {
        case 0:
        case SE_ERR_OOM:
            return "the system is out of memory or resources";
        case SE_ERR_NOASSOC:
            return "no program is set up to open addresses of this kind";
        case SE_ERR_ASSOCINCOMPLETE:
            return "the program set up for addresses of this kind is not set up completely";
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY:
            return "the program set up for addresses of this kind did not take the address";
        case SE_ERR_DLLNOTFOUND:
            return "a library that opening the address needs is missing";
        case SE_ERR_SHARE:
            return "a file that opening the address needs is in use";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_FORMAT:
        case SE_ERR_ACCESSDENIED:
            // Codes that are the system's own errors: its text says it best.
            return detail::windows_error_text(static_cast<unsigned long>(code));
        default:
            return "the system could not open it (error " + std::to_string(code) + ")";
    }
}

Result<std::string> shell_open_target(std::string_view address) {
    auto parsed = url::Url::parse(address);
    if (!parsed) return std::unexpected("\"" + std::string(address) + "\" is not an address that can be opened");
    const std::string_view scheme = parsed->scheme();
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        return std::unexpected("only http, https and mailto addresses are opened outside the program, not " +
                               std::string(scheme) + ": addresses");
    }
    return armoured(parsed->href());
}

Result<void> open_with_shell(std::string_view address) {
    auto target = shell_open_target(address);
    if (!target) return std::unexpected(target.error());

    // The handler may be a shell extension, which wants a single-threaded COM apartment; a thread
    // that has one already (or another kind) keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto code = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", detail::to_wide(*target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    if (code <= 32) return std::unexpected("can't open " + *target + ": " + shell_execute_error_text(code));
    return {};
}

}  // namespace shell::win32
