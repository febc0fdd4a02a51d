// The program's command line: read from the process, carried to the running instance untouched,
// and read for deep links.
#pragma once

#include <string>
#include <vector>

#include <shell/url.h>

namespace shell::gtk {

// The argument list this process was started with, program name first.
std::vector<std::string> process_arguments();

// GApplication runs every command line through an option parser before the running instance
// sees it, and that parser consumes "--" and its own "--gapplication-*" options. The program
// takes no options at all, so every argument after the program name is carried with a leading
// mark that no option starts with, and the mark comes off again on the receiving side.
std::vector<std::string> armour_arguments(const std::vector<std::string>& arguments);
std::vector<std::string> unarmour_arguments(const std::vector<std::string>& arguments);

// The links of a command line: exactly one argument after the program name, an absolute URL of
// one of the schemes. Anything else gives no link; no argument is ever read as an option or file.
std::vector<url::Url> links_of_arguments(const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& schemes);

}  // namespace shell::gtk
