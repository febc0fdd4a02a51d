// The process's own argument list on Linux: the kernel's record of it, which holds every argument
// as the bytes it was given.
#include <shell/os/arguments.h>

#include <fstream>
#include <iterator>

namespace shell::detail {

std::vector<std::string> process_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        arguments.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return arguments;
}

}  // namespace shell::detail
