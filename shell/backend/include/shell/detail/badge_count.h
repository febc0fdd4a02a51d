// The badge count command of the window service, alike on every platform: its name and the
// rules of its argument, so that what a page may send and the texts of its refusals never differ
// between the backends.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <shell/app.h>

namespace shell::detail {

inline constexpr std::string_view set_badge_count_command = "window:set_badge_count";

// The count of the command's arguments {count?: integer >= 0 or null}: nullopt when it is
// missing or null (the badge goes), else the whole number of zero or more; anything else fails
// with the shell's invalid-argument message for `count`.
Result<std::optional<std::int64_t>> badge_count_argument(const Json& args);

}  // namespace shell::detail
