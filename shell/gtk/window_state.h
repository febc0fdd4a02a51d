// The window-state service's record: for every window by label, the aspects the service keeps.
// Read all-or-nothing, written whole and atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <shell/app.h>

namespace shell::gtk {

// The aspects, as the service's flags name them.
namespace window_state_flag {
inline constexpr std::uint32_t size = 1;
inline constexpr std::uint32_t position = 2;
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
}  // namespace window_state_flag

struct WindowRecord {
    std::optional<int> width = {};  // inner size, logical pixels, of the window when not maximized
    std::optional<int> height = {};
    std::optional<int> x = {};      // position of the frame on the screen
    std::optional<int> y = {};
    std::optional<bool> maximized = {};
    std::optional<bool> visible = {};
    std::optional<bool> decorated = {};
    std::optional<bool> fullscreen = {};
    bool operator==(const WindowRecord&) const = default;
};

using WindowStateRecord = std::map<std::string, WindowRecord, std::less<>>;

inline constexpr std::string_view window_state_file_name = ".window-state.json";

// <configuration folder>/<identifier>/.window-state.json
std::optional<std::filesystem::path> window_state_path(std::string_view identifier);

// A missing, unreadable or malformed file gives an empty record.
WindowStateRecord read_window_state(const std::filesystem::path& path);

// Only the aspects named by the flags are written.
std::string window_state_json(const WindowStateRecord& record, std::uint32_t flags);

// Writes the whole record atomically: a crash leaves the old record or the new one, never a mix.
Result<void> write_window_state(const std::filesystem::path& path, const WindowStateRecord& record,
                                std::uint32_t flags);

}  // namespace shell::gtk
