// A home of a test's own: a fresh folder under the temporary folder, with the XDG folders in
// it, made this process's HOME and XDG folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovenmark::testing {

// Makes "<prefix>-XXXXXX" under the temporary folder with config, data, cache and runtime (only
// the owner may enter runtime) in it, and points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR there. Nothing when the folder can't be made.
std::optional<std::filesystem::path> make_test_home(std::string_view prefix);

}  // namespace tovenmark::testing
