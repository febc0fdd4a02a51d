/*
 * Finds the user's configuration directory from the environment and the running program's own path
 * from procfs; a missing or relative answer comes back as nullopt.
 */
#include <shell/util/paths.h>

#include <cstdlib>

namespace shell {

std::optional<std::filesystem::path> user_config_dir() {
    // XDG base directories: a relative value is invalid and is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        return std::filesystem::path(config);
    }
    // An empty HOME fails this test like a relative one.
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace shell
