/*
 * Turns a record of window geometry and states, one entry per label, into a JSON file and back.
 * Two tables pair each key with its record field and flag, and both directions loop over them, so
 * reading and writing agree on key names. The flags only filter what is written; reading takes
 * every known key it finds. A missing or malformed file reads as an empty record, whereas a failed
 * write is returned as an error.
 */
#include "window_state.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <shell/files.h>
#include <shell/paths.h>

namespace shell::gtk {

namespace {

using window_state_flag::decorations;
using window_state_flag::fullscreen;
using window_state_flag::maximized;
using window_state_flag::position;
using window_state_flag::size;
using window_state_flag::visible;

struct IntField {
    const char* key;
    // A pointer to member, so one loop can reach a different field of the record for each table
    // row.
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

// An absent key leaves its field empty, but a wrong type or an out-of-range number rejects the
// whole window.
std::optional<WindowRecord> parse_window(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    WindowRecord window;
    for (const auto& field : int_fields) {
        auto it = value.find(field.key);
        if (it == value.end()) continue;
        if (!it->is_number_integer()) return std::nullopt;
        const auto number = it->get<std::int64_t>();
        // Checked on the 64-bit value, before the narrowing to int. Negative numbers pass because
        // x and y may be negative: -1920 is kept as an x, while as a width it is refused below.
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
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // With exceptions off, malformed or empty text gives a discarded value, which the object check
    // below turns away.
    Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return {};
    WindowStateRecord record;
    for (const auto& [label, value] : document.items()) {
        auto window = parse_window(value);
        // One bad entry discards the windows already parsed too.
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
        // A window with no field to write still gets an empty object, which reads back as a record
        // without values.
        document[label] = std::move(entry);
    }
    return document.dump(2) + "\n";
}

Result<void> write_window_state(const std::filesystem::path& path, const WindowStateRecord& record,
                                std::uint32_t flags) {
    const auto folder = path.parent_path();
    std::error_code error;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("Couldn't create " + folder.string() + ": " + error.message());
    auto written = write_file_atomically(path, window_state_json(record, flags));
    if (!written) return std::unexpected("Couldn't write the window state: " + written.error());
    return {};
}

}  // namespace shell::gtk
