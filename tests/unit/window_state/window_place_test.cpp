// A window comes back at a size that fits a monitor's work area and at a place where it can be
// used, whatever its record says.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include <shell/detail/window_state.h>

namespace shell::detail {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RestoredPlace for failures to print a readable size and place.
inline void PrintTo(const RestoredPlace& place, std::ostream* out) {
    *out << place.width << "x" << place.height;
    if (place.x && place.y) {
        *out << " at " << *place.x << "," << *place.y;
    } else {
        *out << ", placed by the desktop";
    }
}
}  // namespace shell::detail

namespace {

using shell::detail::restored_place;
using shell::detail::RestoredPlace;
using shell::detail::ScreenArea;
using shell::detail::WindowRecord;

// The main window's first-run and minimum sizes.
constexpr int first_width = 1280, first_height = 820, min_width = 960, min_height = 600;

// One 1920 x 1080 monitor with a 40 px panel at the top, and a second one to its right.
const ScreenArea left_area{0, 40, 1920, 1040};
// Starts at x = 1920, where left_area ends, so one window can straddle both.
const ScreenArea right_area{1920, 0, 2560, 1440};

// The primary member is an index into areas, left at 0 in the row without monitors. An expected
// value of two numbers has no x and y: the desktop chooses the place.
struct Case {
    const char* name;
    WindowRecord record;
    std::vector<ScreenArea> areas;
    std::size_t primary;
    RestoredPlace expected;
};

// The minimum size wins over the work area: an 800 px wide monitor still gets a 960 px window.
// With no monitors the width of 24000 is not cut, the height still rises from 300 to 600, and the
// place is dropped.
TEST(RestoredPlace, FitsAWorkAreaAndKeepsAUsablePartOnIt) {
    const std::vector<ScreenArea> one{left_area};
    const std::vector<ScreenArea> two{left_area, right_area};
    // A centred place is the work area's origin plus half the spare room: 1100 x 700 on left_area
    // gives (1920 - 1100) / 2 = 410 and 40 + (1040 - 700) / 2 = 210. At x = 1720 a window keeps
    // 200 px on left_area and stays there, while 5 px is too little. At x = 1800 a 1000 px wide
    // window has 120 px on the first monitor and 880 on the second, so it stays too.
    const std::vector<Case> cases = {
        {"as recorded", {.width = 1100, .height = 700, .x = 150, .y = 120}, one, 0, {1100, 700, 150, 120}},
        {"size only: the desktop places it", {.width = 1100, .height = 700}, one, 0, {1100, 700}},
        {"place only: the first-run size there", {.x = 100, .y = 100}, one, 0, {1280, 820, 100, 100}},
        {"below the minimum", {.width = 300, .height = 200, .x = 10, .y = 50}, one, 0, {960, 600, 10, 50}},
        {"huge: cut to the work area", {.width = 24000, .height = 24000, .x = 0, .y = 40}, one, 0, {1920, 1040, 0, 40}},
        {"huge without a place", {.width = 16777216, .height = 16777216}, one, 0, {1920, 1040}},
        {"partly off the left edge: still usable", {.width = 1100, .height = 700, .x = -600, .y = 100}, one, 0,
         {1100, 700, -600, 100}},
        {"negative, off the screen: centred", {.width = 1100, .height = 700, .x = -5000, .y = -5000}, one, 0,
         {1100, 700, 410, 210}},
        {"title bar above the work area: centred", {.width = 1100, .height = 700, .x = 100, .y = 0}, one, 0,
         {1100, 700, 410, 210}},
        {"a 5 px overlap at the right: centred", {.width = 1100, .height = 700, .x = 1915, .y = 100}, one, 0,
         {1100, 700, 410, 210}},
        {"a 5 px overlap at the bottom: centred", {.width = 1100, .height = 700, .x = 100, .y = 1075}, one, 0,
         {1100, 700, 410, 210}},
        {"exactly the usable part at the right", {.width = 1100, .height = 700, .x = 1720, .y = 100}, one, 0,
         {1100, 700, 1720, 100}},
        {"off every monitor: centred on the primary", {.width = 1100, .height = 700, .x = 40000, .y = 30000}, two, 1,
         {1100, 700, 2650, 370}},
        {"on the second monitor, fitted to it", {.width = 3000, .height = 2000, .x = 2000, .y = 0}, two, 0,
         {2560, 1440, 2000, 0}},
        {"mostly on the second monitor", {.width = 1000, .height = 700, .x = 1800, .y = 100}, two, 0,
         {1000, 700, 1800, 100}},
        {"no place: fitted to the primary", {.width = 3000, .height = 2000}, two, 1, {2560, 1440}},
        {"a monitor smaller than the minimum", {.width = 1000, .height = 700, .x = 0, .y = 0},
         {ScreenArea{0, 0, 800, 600}}, 0, {960, 600, 0, 0}},
        {"no monitors known", {.width = 24000, .height = 300, .x = 5, .y = 5}, {}, 0, {24000, 600}},
    };
    for (const Case& c : cases) {
        // A failed row does not stop the later ones. The four sizes are all ints, so the compiler
        // would not notice a swapped pair.
        EXPECT_EQ(restored_place(c.record, first_width, first_height, min_width, min_height, c.areas, c.primary),
                  c.expected)
            << c.name;
    }
}

}  // namespace
