// Zoom: the levels Ctrl++ / Ctrl+- / Ctrl+wheel step through, and the level of each window kept
// across runs in a small file beside the window-state record. The level is the web view's: it
// holds for every page the window shows.
#include <algorithm>
#include <cmath>
#include <system_error>

#include <shell/util/files.h>
#include <shell/util/paths.h>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

// Steps of about a tenth near the usual size, wider towards the ends.
constexpr double zoom_levels[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.2, 1.33, 1.5, 1.7, 2.0, 2.4, 3.0};
constexpr double min_zoom = zoom_levels[0];
constexpr double max_zoom = zoom_levels[std::size(zoom_levels) - 1];
constexpr double tolerance = 0.005;

// The file holds a handful of numbers; anything larger is not one of ours.
constexpr std::size_t max_zoom_file_bytes = 16 * 1024;

bool same_level(double a, double b) { return std::fabs(a - b) < tolerance; }

}  // namespace

double next_zoom_level(double current, int direction) {
    if (direction > 0) {
        for (double level : zoom_levels) {
            if (level > current + tolerance) return level;
        }
        return max_zoom;
    }
    for (auto it = std::rbegin(zoom_levels); it != std::rend(zoom_levels); ++it) {
        if (*it < current - tolerance) return *it;
    }
    return min_zoom;
}

std::optional<std::filesystem::path> zoom_path(std::string_view identifier) {
    auto config = user_config_dir();
    if (!config) return std::nullopt;
    return *config / std::string(identifier) / std::string(zoom_file_name);
}

std::map<std::string, double, std::less<>> read_zoom_levels(const std::filesystem::path& path) {
    auto text = read_small_file(path, max_zoom_file_bytes);
    if (!text) return {};
    Json document = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return {};
    std::map<std::string, double, std::less<>> levels;
    for (const auto& [label, value] : document.items()) {
        if (!value.is_number()) return {};
        const double level = value.get<double>();
        if (!std::isfinite(level) || level < min_zoom - tolerance || level > max_zoom + tolerance) return {};
        levels.emplace(label, std::clamp(level, min_zoom, max_zoom));
    }
    return levels;
}

Result<void> write_zoom_levels(const std::filesystem::path& path,
                               const std::map<std::string, double, std::less<>>& levels) {
    Json document = Json::object();
    // Two decimals are all a level has; a level written as 1.1000000000000001 would only puzzle.
    for (const auto& [label, level] : levels) document[label] = std::round(level * 100) / 100;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected("Couldn't create " + path.parent_path().string() + ": " + error.message());
    auto written = write_file_atomically(path, document.dump(2) + "\n");
    if (!written) return std::unexpected("Couldn't write the zoom levels: " + written.error());
    return {};
}

void set_zoom(WebWindow& window, double level) {
    level = std::clamp(level, min_zoom, max_zoom);
    WebKitWebView* web_view = window.web_view();
    if (same_level(webkit_web_view_get_zoom_level(web_view), level)) return;
    webkit_web_view_set_zoom_level(web_view, level);

    auto path = zoom_path(window.backend().context().config.identifier);
    if (!path) return;
    auto levels = read_zoom_levels(*path);
    if (same_level(level, 1.0)) {
        auto it = levels.find(window.label());
        if (it == levels.end()) return;  // nothing kept, nothing to write
        levels.erase(it);
    } else {
        levels[window.label()] = level;
    }
    // A failed write keeps the earlier file; the zoom holds for this run all the same.
    (void)write_zoom_levels(*path, levels);
}

void apply_kept_zoom(WebWindow& window) {
    auto path = zoom_path(window.backend().context().config.identifier);
    if (!path) return;
    const auto levels = read_zoom_levels(*path);
    if (auto it = levels.find(window.label()); it != levels.end()) {
        webkit_web_view_set_zoom_level(window.web_view(), it->second);
    }
}

}  // namespace shell::gtk
