// The process's own argument list on Windows: the system keeps the command line as one UTF-16
// text, split here by the system's own rules (those of the C runtime's argv, which the narrow
// argv would also pass through the ANSI code page and lose every character outside it).
#include <shell/os/arguments.h>
#include <shell/os/wide_text.h>

#include <windows.h>
#include <shellapi.h>

namespace shell::detail {

std::vector<std::string> process_arguments() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (!words) return arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(from_wide(words[i]));
    LocalFree(words);
    return arguments;
}

}  // namespace shell::detail
