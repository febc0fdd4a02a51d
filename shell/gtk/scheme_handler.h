// The desktop's handler of the program's link schemes: the package's desktop entry when an
// installed one runs this program, else an entry of the program's own in the user's
// applications folder, kept out of the desktop's menus.
#pragma once

#include <filesystem>
#include <string>

#include <shell/app.h>

namespace shell::gtk {

// The desktop id of the entry the program writes for itself: "<identifier>.url-handler.desktop".
std::string own_handler_id(const AppConfig& config);

// Puts the handler in place and makes it the default for every scheme of the configuration;
// answers its desktop id. In order:
//  1. An entry that an earlier version of the program wrote under the packaged id
//     ("<identifier>.desktop") in `user_applications` hides the package's entry; it is removed
//     when it runs `executable` or a program that no longer exists. Only an entry of the form the
//     program wrote is taken for its own: an entry the user made or changed stays.
//  2. When the desktop finds the packaged id in the system's data folders (nothing of the user's
//     hides it), the entry runs `executable` and handles every scheme, it is the handler: nothing
//     is written, and the program's own entry, when an earlier start left one, is removed (under
//     the same rule as in 1).
//  3. Else the program's own entry (NoDisplay=true) is written, or written again.
Result<std::string> install_scheme_handler(const AppConfig& config, const std::filesystem::path& user_applications,
                                           const std::string& executable);

}  // namespace shell::gtk
