// A utility beside the shell's API: the platform's known folders.
#pragma once

#include <filesystem>
#include <optional>

namespace shell {

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config on Linux; on Windows the
// roaming application-data known folder, whatever APPDATA says). Nothing when it cannot be
// determined.
std::optional<std::filesystem::path> user_config_dir();

#ifdef _WIN32
// The user's local (not roaming) application-data known folder, whatever LOCALAPPDATA says.
std::optional<std::filesystem::path> user_local_data_dir();

// For tests that run many programs of one Windows user side by side: the two folders above
// answer these instead of the system's known folders (nothing: the known folder again). The
// system offers no way to move a known folder for one process only.
void set_user_folders_for_testing(std::optional<std::filesystem::path> config,
                                  std::optional<std::filesystem::path> local_data);

// The user's Downloads known folder, wherever the user has moved it. Nothing when it cannot be
// determined.
std::optional<std::filesystem::path> user_downloads_dir();
// For tests: user_downloads_dir() answers this folder instead (nothing: the known folder again).
void set_downloads_folder_for_testing(std::optional<std::filesystem::path> folder);
#endif

// The absolute path of the running program's executable. Nothing when it cannot be determined.
std::optional<std::filesystem::path> executable_path();

}  // namespace shell
