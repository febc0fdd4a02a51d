// The process's argument list, and how it travels to the running instance.
#pragma once

#include <string>
#include <vector>

namespace shell::detail {

// The argument list this process was started with, program name first.
std::vector<std::string> process_arguments();

// GApplication runs every command line through an option parser before the running instance
// sees it, and that parser consumes "--" and its own "--gapplication-*" options. The program
// takes no options at all, so every argument after the program name is carried with a leading
// mark that no option starts with, and the mark comes off again on the receiving side.
std::vector<std::string> armour_arguments(const std::vector<std::string>& arguments);
std::vector<std::string> unarmour_arguments(const std::vector<std::string>& arguments);

}  // namespace shell::detail
