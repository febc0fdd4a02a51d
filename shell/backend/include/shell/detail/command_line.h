// The program's command line: read from the process, carried to the running instance untouched,
// and read for deep links.
#pragma once

#include <string>
#include <vector>

#include <shell/os/arguments.h>
#include <shell/url.h>

namespace shell::detail {

// The links of a command line: exactly one argument after the program name, an absolute URL of
// one of the schemes. Anything else gives no link; no argument is ever read as an option or file.
std::vector<url::Url> links_of_arguments(const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& schemes);

}  // namespace shell::detail
