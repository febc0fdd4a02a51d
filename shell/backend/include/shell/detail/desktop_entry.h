// The user desktop entry through which the desktop starts this program for links of its schemes:
// its contents and where it goes. Toolkit-free; the backend asks the desktop about it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::detail {

struct DesktopEntry {
    std::string name = {};
    std::string icon = {};
    std::string executable = {};  // absolute path
    std::string window_class = {};
    std::vector<std::string> schemes = {};
    bool no_display = false;  // kept out of the desktop's menus (a handler of links only)
};

// One argument of an Exec key: quoted when it holds a character that the format reserves (or is
// empty), with the characters that quoting reserves escaped; "%" doubled; and then escaped once
// more as the key's string value requires.
std::string desktop_exec_argument(std::string_view argument);

// The whole file: one [Desktop Entry] group whose Exec line passes the link as "%u".
std::string desktop_entry_text(const DesktopEntry& entry);

// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
std::optional<std::filesystem::path> user_applications_dir();

}  // namespace shell::detail
