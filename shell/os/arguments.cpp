// The armour of the process's arguments for the trip to the running instance. Plain C++: the
// launcher uses it before any toolkit library is loaded, and links it alone.
#include <shell/os/arguments.h>

namespace shell::detail {

namespace {

constexpr char argument_mark = '=';

}  // namespace

std::vector<std::string> armour_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> armoured;
    armoured.reserve(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        armoured.push_back(i == 0 ? arguments[i] : argument_mark + arguments[i]);
    }
    return armoured;
}

std::vector<std::string> unarmour_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> plain;
    plain.reserve(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i > 0 && !argument.empty() && argument.front() == argument_mark) {
            plain.push_back(argument.substr(1));
        } else {
            plain.push_back(argument);
        }
    }
    return plain;
}

}  // namespace shell::detail
