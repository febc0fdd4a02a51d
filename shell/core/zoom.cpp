#include <shell/util/zoom.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <system_error>

#include <shell/util/files.h>
#include <shell/util/json.h>
#include <shell/util/paths.h>

namespace shell {

namespace {

// Steps of about a tenth near the usual size, wider towards the ends.
constexpr double zoom_levels[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.2, 1.33, 1.5, 1.7, 2.0, 2.4, 3.0};
static_assert(zoom_levels[0] == min_zoom_level && zoom_levels[std::size(zoom_levels) - 1] == max_zoom_level);
constexpr double tolerance = 0.005;

// The file holds a handful of numbers; anything larger is not one of ours.
constexpr std::size_t max_zoom_file_bytes = 16 * 1024;

}  // namespace

bool same_zoom_level(double a, double b) { return std::fabs(a - b) < tolerance; }

double next_zoom_level(double current, int direction) {
    if (direction > 0) {
        for (double level : zoom_levels) {
            if (level > current + tolerance) return level;
        }
        return max_zoom_level;
    }
    for (auto it = std::rbegin(zoom_levels); it != std::rend(zoom_levels); ++it) {
        if (*it < current - tolerance) return *it;
    }
    return min_zoom_level;
}

std::optional<std::filesystem::path> zoom_path(std::string_view identifier) {
    auto config = user_config_dir();
    if (!config) return std::nullopt;
    return *config / std::string(identifier) / std::string(zoom_file_name);
}

ZoomLevels read_zoom_levels(const std::filesystem::path& path) {
    auto text = read_small_file(path, max_zoom_file_bytes);
    if (!text) return {};
    Json document = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return {};
    ZoomLevels levels;
    for (const auto& [name, value] : document.items()) {
        if (!value.is_number()) return {};
        const double level = value.get<double>();
        if (!std::isfinite(level) || level < min_zoom_level - tolerance || level > max_zoom_level + tolerance) return {};
        levels.emplace(name, std::clamp(level, min_zoom_level, max_zoom_level));
    }
    return levels;
}

Result<void> write_zoom_levels(const std::filesystem::path& path, const ZoomLevels& levels) {
    Json document = Json::object();
    // Two decimals are all a level has; a level written as 1.1000000000000001 would only puzzle.
    for (const auto& [name, level] : levels) document[name] = std::round(level * 100) / 100;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected("Couldn't create " + path.parent_path().string() + ": " + error.message());
    auto written = write_file_atomically(path, document.dump(2) + "\n");
    if (!written) return std::unexpected("Couldn't write the zoom levels: " + written.error());
    return {};
}

Result<void> keep_zoom_level(const std::filesystem::path& path, const std::string& name, double level) {
    auto levels = read_zoom_levels(path);
    if (same_zoom_level(level, 1.0)) {
        auto it = levels.find(name);
        if (it == levels.end()) return {};  // nothing kept, nothing to write
        levels.erase(it);
    } else {
        levels[name] = std::clamp(level, min_zoom_level, max_zoom_level);
    }
    return write_zoom_levels(path, levels);
}

}  // namespace shell
