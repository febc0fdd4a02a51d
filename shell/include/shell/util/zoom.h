// The zoom levels that Ctrl++ / Ctrl+- / Ctrl+wheel step through, and the file that keeps the
// levels across runs, `.zoom.json` beside the window-state record: a JSON object of numbers by
// name (the Linux windows keep theirs by window label, the Windows ones by the server's origin).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <shell/result.h>

namespace shell {

using ZoomLevels = std::map<std::string, double, std::less<>>;

inline constexpr double min_zoom_level = 0.3;
inline constexpr double max_zoom_level = 3.0;
inline constexpr std::string_view zoom_file_name = ".zoom.json";

// The next level from `current`, in (+1) or out (-1), from 30 % to 300 %.
double next_zoom_level(double current, int direction);
// Whether two levels are the same step.
bool same_zoom_level(double a, double b);

// <configuration folder>/<identifier>/.zoom.json
std::optional<std::filesystem::path> zoom_path(std::string_view identifier);
// The kept levels. A missing, oversized, non-regular or malformed file, or one with a level out
// of range, gives none: everything then has the default zoom.
ZoomLevels read_zoom_levels(const std::filesystem::path& path);
Result<void> write_zoom_levels(const std::filesystem::path& path, const ZoomLevels& levels);
// Keeps `level` under `name` in the file (100 % is kept as no entry); a failed write keeps the
// earlier file.
Result<void> keep_zoom_level(const std::filesystem::path& path, const std::string& name, double level);

}  // namespace shell
