// A utility beside the shell's API: the platform's known folders.
#pragma once

#include <filesystem>
#include <optional>

namespace shell {

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config on Linux; the roaming
// application-data folder on Windows). Nothing when it cannot be determined.
std::optional<std::filesystem::path> user_config_dir();

// The absolute path of the running program's executable. Nothing when it cannot be determined.
std::optional<std::filesystem::path> executable_path();

}  // namespace shell
