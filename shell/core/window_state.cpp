#include <shell/detail/window_state.h>

#include <algorithm>
#include <system_error>

#include <shell/util/json.h>
#include <shell/util/files.h>
#include <shell/util/paths.h>

namespace shell::detail {

namespace {

using window_state_flag::decorations;
using window_state_flag::fullscreen;
using window_state_flag::maximized;
using window_state_flag::position;
using window_state_flag::size;
using window_state_flag::visible;

struct IntField {
    const char* key;
    std::optional<int> WindowRecord::*member;
    std::uint32_t flag;
};
struct BoolField {
    const char* key;
    std::optional<bool> WindowRecord::*member;
    std::uint32_t flag;
};

constexpr IntField int_fields[] = {
    {"width", &WindowRecord::width, size},
    {"height", &WindowRecord::height, size},
    {"x", &WindowRecord::x, position},
    {"y", &WindowRecord::y, position},
};
constexpr BoolField bool_fields[] = {
    {"maximized", &WindowRecord::maximized, maximized},
    {"visible", &WindowRecord::visible, visible},
    {"decorated", &WindowRecord::decorated, decorations},
    {"fullscreen", &WindowRecord::fullscreen, fullscreen},
};

std::optional<WindowRecord> parse_window(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    WindowRecord window;
    for (const auto& field : int_fields) {
        auto it = value.find(field.key);
        if (it == value.end()) continue;
        if (!it->is_number_integer()) return std::nullopt;
        const auto number = it->get<std::int64_t>();
        if (number < -(1 << 24) || number > (1 << 24)) return std::nullopt;
        window.*field.member = static_cast<int>(number);
    }
    if ((window.width && *window.width <= 0) || (window.height && *window.height <= 0)) return std::nullopt;
    for (const auto& field : bool_fields) {
        auto it = value.find(field.key);
        if (it == value.end()) continue;
        if (!it->is_boolean()) return std::nullopt;
        window.*field.member = it->get<bool>();
    }
    return window;
}

}  // namespace

std::optional<std::filesystem::path> window_state_path(std::string_view identifier) {
    auto config = user_config_dir();
    if (!config) return std::nullopt;
    return *config / std::string(identifier) / std::string(window_state_file_name);
}

WindowStateRecord read_window_state(const std::filesystem::path& path) {
    // Anything but a small regular file (a folder, a pipe, a device, a huge file) is a broken
    // record, like one that doesn't parse; the file is left as it is.
    const auto text = read_small_file(path);
    if (!text) return {};
    // A record holds a few windows of eight aspects each.
    constexpr JsonLimits limits{.bytes = small_file_limit, .depth = 16, .keys = 10'000};
    const auto document = parse_json(*text, limits);
    if (!document || !document->is_object()) return {};
    WindowStateRecord record;
    for (const auto& [label, value] : document->items()) {
        auto window = parse_window(value);
        if (!window) return {};
        record.emplace(label, *window);
    }
    return record;
}

std::string window_state_json(const WindowStateRecord& record, std::uint32_t flags) {
    Json document = Json::object();
    for (const auto& [label, window] : record) {
        Json entry = Json::object();
        for (const auto& field : int_fields) {
            if ((flags & field.flag) && (window.*field.member)) entry[field.key] = *(window.*field.member);
        }
        for (const auto& field : bool_fields) {
            if ((flags & field.flag) && (window.*field.member)) entry[field.key] = *(window.*field.member);
        }
        document[label] = std::move(entry);
    }
    return document.dump(2) + "\n";
}

Result<void> write_window_state(const std::filesystem::path& path, const WindowStateRecord& record,
                                std::uint32_t flags) {
    const auto folder = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("Couldn't create " + folder.string() + ": " + error.message());
    auto written = write_file_atomically(path, window_state_json(record, flags));
    if (!written) return std::unexpected("Couldn't write the window state: " + written.error());
    return {};
}

namespace {

// The overlap of two areas; empty when they don't meet.
ScreenArea overlap(const ScreenArea& a, const ScreenArea& b) {
    const long long left = std::max<long long>(a.x, b.x);
    const long long top = std::max<long long>(a.y, b.y);
    const long long right = std::min<long long>(static_cast<long long>(a.x) + a.width, static_cast<long long>(b.x) + b.width);
    const long long bottom = std::min<long long>(static_cast<long long>(a.y) + a.height, static_cast<long long>(b.y) + b.height);
    if (right <= left || bottom <= top) return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

long long surface(const ScreenArea& area) { return static_cast<long long>(area.width) * area.height; }

// The window's title bar is on the area, and so is at least the usable part of the window.
bool usable_on(const ScreenArea& window, const ScreenArea& area) {
    const ScreenArea seen = overlap(window, area);
    return seen.y == window.y && seen.width >= std::min(usable_part_width, window.width) &&
           seen.height >= std::min(usable_part_height, window.height);
}

}  // namespace

RestoredPlace restored_place(const WindowRecord& record, int first_run_width, int first_run_height, int min_width,
                             int min_height, std::span<const ScreenArea> work_areas, std::size_t primary) {
    RestoredPlace place;
    place.width = std::max(record.width.value_or(first_run_width), min_width);
    place.height = std::max(record.height.value_or(first_run_height), min_height);
    if (work_areas.empty()) return place;
    if (primary >= work_areas.size()) primary = 0;

    // The monitor the recorded place overlaps most, at the recorded size.
    const bool placed = record.x && record.y;
    const ScreenArea recorded{record.x.value_or(0), record.y.value_or(0), place.width, place.height};
    std::size_t chosen = primary;
    long long most = 0;
    if (placed) {
        for (std::size_t i = 0; i < work_areas.size(); ++i) {
            const long long shared = surface(overlap(recorded, work_areas[i]));
            if (shared > most) {
                most = shared;
                chosen = i;
            }
        }
    }
    const ScreenArea& area = work_areas[chosen];
    place.width = std::max(std::min(place.width, area.width), min_width);
    place.height = std::max(std::min(place.height, area.height), min_height);
    if (!placed) return place;

    const ScreenArea window{*record.x, *record.y, place.width, place.height};
    if (most > 0 && usable_on(window, area)) {
        place.x = window.x;
        place.y = window.y;
        return place;
    }
    // Centred on the primary monitor, at the size that fits there, its top on the screen.
    const ScreenArea& home = work_areas[primary];
    place.width = std::max(std::min(std::max(record.width.value_or(first_run_width), min_width), home.width), min_width);
    place.height =
        std::max(std::min(std::max(record.height.value_or(first_run_height), min_height), home.height), min_height);
    place.x = home.x + std::max(0, (home.width - place.width) / 2);
    place.y = home.y + std::max(0, (home.height - place.height) / 2);
    return place;
}

}  // namespace shell::detail
