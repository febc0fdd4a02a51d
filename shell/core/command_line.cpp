#include <shell/detail/command_line.h>

#include <algorithm>

namespace shell::detail {

std::vector<url::Url> links_of_arguments(const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& schemes) {
    if (arguments.size() != 2) return {};
    auto link = url::Url::parse(arguments[1]);
    if (!link) return {};
    const bool configured = std::ranges::any_of(
        schemes, [&](const std::string& scheme) { return link->scheme() == scheme; });
    if (!configured) return {};
    return {std::move(*link)};
}

}  // namespace shell::detail
