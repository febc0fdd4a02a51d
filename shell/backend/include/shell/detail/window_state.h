// The window-state service's record: for every window by label, the aspects the service keeps.
// Read all-or-nothing, written whole and atomically. Toolkit-free: a backend measures and places
// its windows, this says what is kept and where a window comes back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include <shell/app.h>

namespace shell::detail {

// The aspects, as the service's flags (shell::WindowStateFlag) name them.
namespace window_state_flag {
inline constexpr std::uint32_t size = WindowStateFlags(WindowStateFlag::Size).bits();
inline constexpr std::uint32_t position = WindowStateFlags(WindowStateFlag::Position).bits();
inline constexpr std::uint32_t maximized = WindowStateFlags(WindowStateFlag::Maximized).bits();
inline constexpr std::uint32_t visible = WindowStateFlags(WindowStateFlag::Visible).bits();
inline constexpr std::uint32_t decorations = WindowStateFlags(WindowStateFlag::Decorations).bits();
inline constexpr std::uint32_t fullscreen = WindowStateFlags(WindowStateFlag::Fullscreen).bits();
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

// Where a window comes back: toolkit-free, so that every case can be tried without a screen.

// A rectangle of the screen, in logical pixels.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenArea&) const = default;
};

struct RestoredPlace {
    int width = 0;  // inner size
    int height = 0;
    std::optional<int> x = {};  // where the frame goes; none: the desktop places the window
    std::optional<int> y = {};
    bool operator==(const RestoredPlace&) const = default;
};

// The part of a window that has to stay on a screen for the window to be usable: its top edge
// with the title bar, and this much of it.
inline constexpr int usable_part_width = 200;
inline constexpr int usable_part_height = 100;

// The size and place of a window from its record (only the aspects the service restores; a
// position needs both x and y). The window fits the work area of the monitor its recorded place
// overlaps most (the primary one when it has no place): its size is cut to that area, but never
// below the minimum. A recorded place that keeps a usable part of the window on that area is
// used; any other (off every monitor, or only a sliver on one) gives the window centred on the
// primary monitor. `primary` indexes `work_areas`; without any work area the size is only kept
// at or above the minimum.
RestoredPlace restored_place(const WindowRecord& record, int first_run_width, int first_run_height, int min_width,
                             int min_height, std::span<const ScreenArea> work_areas, std::size_t primary);

}  // namespace shell::detail
