// The window-state service: a window comes back where it was on the next start; its record is
// written whole and read all-or-nothing.
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

#include <shell/detail/window_state.h>

#include "harness.h"

namespace shell_gtk_test {
namespace {

using shell::AppHandle;
using shell::Json;
using namespace shell::gtk;
using namespace shell::detail;

// Drives a real window through whole application runs and checks what the window-state service
// writes to its JSON file and what it does with the file on the next start. Most tests plant or
// produce a record, call run() with a setup that opens the main window and a body that waits for
// it to be mapped, then compare geometry, flags and file contents. The file on disk is the only
// thing carried from one run() to the next within a test, so the order of runs matters. Window
// changes arrive asynchronously, which is why checks poll through gt::wait_until. The last two
// tests need no window and call the record's read and write functions directly.
class WindowStateTest : public ShellTest {
protected:
    // The folder may not exist before the first run, so tests that plant a record create the
    // parent path first.
    std::filesystem::path record_path() const { return config_home() / "io.tovenmark.desktop" / ".window-state.json"; }

    Json record() const {
        std::ifstream file(record_path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // With exceptions turned off, a missing, empty or half-read file gives a discarded value
        // for which is_object() is false, so a polling caller can simply try again.
        return Json::parse(text, nullptr, false);
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return.
    static void wait_until_shown(AppHandle& app) {
        ASSERT_TRUE(gt::wait_until([&] {
            // The flags can be empty, so they are tested before mapped is read.
            auto flags = gt::window_flags(app, "main");
            return flags && flags->mapped;
        }));
    }
};

TEST_F(WindowStateTest, SizeAndPositionComeBackOnTheNextStart) {
    start_window_manager();
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             wait_until_shown(app);
             gt::resize(app, "main", 1100, 700);
             gt::move(app, "main", 150, 120);
             // Size and position may be applied in separate steps, so all four values must match
             // in the same poll before the record is looked at.
             ASSERT_TRUE(gt::wait_until([&] {
                 auto g = gt::geometry(app, "main");
                 return g->width == 1100 && g->height == 700 && g->x == 150 && g->y == 120;
             }));
             // Written once the geometry has settled, before any exit.
             EXPECT_TRUE(gt::wait_until([&] {
                 const Json saved = record();
                 // The object and key checks come first because operator[] on a const Json must
                 // not be given a key that is absent.
                 return saved.is_object() && saved.contains("main") && saved["main"].value("width", 0) == 1100 &&
                        saved["main"].value("x", -1) == 150;
             })) << record().dump();
         }});
    // Read again after run() has returned, so a write made on the way out that spoiled the record
    // would show up here.
    const Json saved = record();
    ASSERT_TRUE(saved.contains("main")) << saved.dump();
    // Compares the whole entry, so an extra or missing key fails as surely as a wrong value.
    EXPECT_EQ(saved["main"], (Json{{"width", 1100}, {"height", 700}, {"x", 150}, {"y", 120}, {"maximized", false},
                                   {"visible", true}, {"decorated", true}, {"fullscreen", false}}));

    // The second run sets no geometry itself: 1100 x 700 at 150,120 can only come from the record.
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             wait_until_shown(app);
             EXPECT_TRUE(gt::wait_until([&] {
                 auto g = gt::geometry(app, "main");
                 return g->width == 1100 && g->height == 700 && g->x == 150 && g->y == 120;
             })) << gt::geometry(app, "main")->width << "x" << gt::geometry(app, "main")->height << " at "
                 << gt::geometry(app, "main")->x << "," << gt::geometry(app, "main")->y;
         }});
}

TEST_F(WindowStateTest, AMaximizedWindowComesBackMaximizedAndAHiddenOneShown) {
    start_window_manager();
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             wait_until_shown(app);
             gt::maximize(app, "main");
             // Waits until the window is really maximized, since the hide below records the state
             // of that moment.
             ASSERT_TRUE(gt::wait_until([&] { return gt::window_flags(app, "main")->maximized; }));
             ASSERT_TRUE(app.get_window("main")->hide());
             // Hiding writes the record at once.
             EXPECT_EQ(record()["main"].value("visible", true), false) << record().dump();
         }});
    EXPECT_EQ(record()["main"].value("maximized", false), true) << record().dump();

    // The record now says maximized true and visible false; only the first of the two may affect
    // this start.
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             wait_until_shown(app);
             EXPECT_TRUE(gt::wait_until([&] { return gt::window_flags(app, "main")->maximized; }));
             EXPECT_TRUE(gt::window_flags(app, "main")->visible) << "the recorded visibility never hides";
         }});
}

TEST_F(WindowStateTest, ABrokenRecordGivesTheFirstRunValues) {
    std::filesystem::create_directories(record_path().parent_path());
    // The text stops inside the height, yet the width of 1000 is readable. The temporary stream
    // closes at the end of the statement, so the file is complete on disk before run() starts.
    std::ofstream(record_path()) << R"({"main": {"width": 1000, "height": 70)";
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             wait_until_shown(app);
             auto g = gt::geometry(app, "main");
             // Getting 1280 rather than 1000 shows that no part of a broken record is used.
             EXPECT_EQ(g->width, 1280);
             EXPECT_EQ(g->height, 820);
         }});
    EXPECT_TRUE(record().is_object()) << "the record is whole again after the run";
}

TEST_F(WindowStateTest, APlaceOffEveryScreenIsNotUsed) {
    // No window manager here, which would bring the window back on the screen by itself.
    std::filesystem::create_directories(record_path().parent_path());
    // Only the place is unusable here: the size of 1000 x 700 must still be applied.
    std::ofstream(record_path()) << R"({"main": {"width": 1000, "height": 700, "x": 40000, "y": 30000}})";
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             wait_until_shown(app);
             ASSERT_TRUE(gt::wait_until([&] { return gt::geometry(app, "main")->width == 1000; }));
             auto g = gt::geometry(app, "main");
             EXPECT_EQ(g->height, 700);
             EXPECT_LT(g->x, 1920);
             EXPECT_LT(g->y, 1080);
         }});
}

// Records that would leave the window unusable give one that fits the 1920 x 1080 screen, with its
// title bar on it; a huge size is not written back.
TEST_F(WindowStateTest, ARecordThatDoesNotSuitTheScreenGivesAUsableWindow) {
    struct Case {
        const char* name;
        const char* record;
        int x, y, width, height;  // what the window gets
    };
    // An unusable place gives a centred window: (1920 - 1000) / 2 = 460 and (1080 - 700) / 2 =
    // 190. At 1915,1075 only 5 pixels each way would be on the screen, which counts as off it. The
    // huge size is cut to 1920 x 1080 and stays at 0,0.
    const Case cases[] = {
        {"huge", R"({"main": {"width": 24000, "height": 24000, "x": 0, "y": 0}})", 0, 0, 1920, 1080},
        {"negative, off the screen", R"({"main": {"width": 1000, "height": 700, "x": -5000, "y": -3000}})", 460, 190,
         1000, 700},
        {"barely on the screen", R"({"main": {"width": 1000, "height": 700, "x": 1915, "y": 1075}})", 460, 190, 1000,
         700},
    };
    std::filesystem::create_directories(record_path().parent_path());
    for (const Case& c : cases) {
        // Truncating replaces what the previous case's run left in the file.
        std::ofstream(record_path(), std::ios::trunc) << c.record;
        run({.setup = open_main_window, .body = [&](AppHandle& app) {
                 wait_until_shown(app);
                 EXPECT_TRUE(gt::wait_until([&] {
                     auto g = gt::geometry(app, "main");
                     return g->x == c.x && g->y == c.y && g->width == c.width && g->height == c.height;
                 })) << c.name << ": " << gt::geometry(app, "main")->width << "x" << gt::geometry(app, "main")->height
                     << " at " << gt::geometry(app, "main")->x << "," << gt::geometry(app, "main")->y;
                 // The record is written once the window has settled.
                 EXPECT_TRUE(gt::wait_until([&] { return record()["main"].value("width", 0) == c.width; }))
                     << c.name << ": " << record().dump();
             }});
        // Checked once more after the run, so that the last write is covered as well as the one
        // seen while the window was open.
        EXPECT_LE(record()["main"].value("width", 0), 1920) << c.name << ": " << record().dump();
        EXPECT_LE(record()["main"].value("height", 0), 1080) << c.name << ": " << record().dump();
    }
}

// A maximized window keeps its unmaximized size in the record: a huge one is cut there too.
TEST_F(WindowStateTest, AHugeMaximizedWindowIsRecordedAtTheSizeItGot) {
    start_window_manager();
    std::filesystem::create_directories(record_path().parent_path());
    std::ofstream(record_path()) << R"({"main": {"width": 24000, "height": 24000, "x": 0, "y": 0, "maximized": true}})";
    run({.setup = open_main_window, .body = [&](AppHandle& app) {
             wait_until_shown(app);
             // The record must be written while the window is maximized, so that its width and
             // height stand for the unmaximized size and not for what is on the screen.
             ASSERT_TRUE(gt::wait_until([&] { return gt::window_flags(app, "main")->maximized; }));
             ASSERT_TRUE(app.get_window("main")->hide());  // writes the record at once
         }});
    EXPECT_EQ(record()["main"].value("maximized", false), true) << record().dump();
    EXPECT_LE(record()["main"].value("width", 0), 1920) << record().dump();
    EXPECT_LE(record()["main"].value("height", 0), 1080) << record().dump();
}

// A broken file of any kind gives the first-run window at once and is left as it was.
TEST_F(WindowStateTest, AnythingButASmallRegularFileGivesTheFirstRunWindow) {
    const auto path = record_path();
    std::filesystem::create_directories(path.parent_path());
    struct Case {
        const char* name;
        // Puts the odd file at the path; it needs the path to be free.
        std::function<void()> make;
        // Tells after the run whether that same file is still there.
        std::function<bool()> kept;
    };
    // Opening a pipe for reading normally blocks until a writer comes, and reading /dev/zero never
    // reaches an end, so a plain read would hang the start. The pipe and link checks look at the
    // path itself without following a link, so a replacement by a regular file is noticed.
    const Case cases[] = {
        {"folder", [&] { std::filesystem::create_directory(path); }, [&] { return std::filesystem::is_directory(path); }},
        {"pipe nobody writes to", [&] { ::mkfifo(path.c_str(), 0600); },
         [&] { return std::filesystem::is_fifo(std::filesystem::symlink_status(path)); }},
        {"link to an endless device", [&] { std::filesystem::create_symlink("/dev/zero", path); },
         [&] { return std::filesystem::read_symlink(path) == "/dev/zero"; }},
    };
    for (const Case& c : cases) {
        // Clears the previous case's file; a symbolic link is removed itself, not its target.
        std::filesystem::remove_all(path);
        c.make();
        run({.setup = open_main_window, .body = [&](AppHandle& app) {
                 wait_until_shown(app);
                 auto g = gt::geometry(app, "main");
                 EXPECT_EQ(g->width, 1280) << c.name;
                 EXPECT_EQ(g->height, 820) << c.name;
                 // Without a change, an untouched file would prove little.
                 gt::resize(app, "main", 1100, 700);  // a change the service would record
                 ASSERT_TRUE(gt::wait_until([&] { return gt::geometry(app, "main")->width == 1100; }));
             }});
        EXPECT_TRUE(c.kept()) << c.name << ": the file is left as it was";
    }
    std::filesystem::remove_all(path);
}

// The record's file format.
TEST(WindowStateRecordTest, RoundTripsAndKeepsOnlyTheFlaggedAspects) {
    // mkdtemp replaces the X characters in place, so the string must be writable and the folder
    // path is taken from it only after the call.
    std::string folder_template = (std::filesystem::temp_directory_path() / "window-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder_template.data()), nullptr);
    const std::filesystem::path folder = folder_template;
    // The "nested" folder does not exist yet, so the write has to create it.
    const auto path = folder / "nested" / ".window-state.json";
    // A negative x must survive the round trip, and "other" leaves most fields at their defaults,
    // which must come back equal too.
    const WindowStateRecord record = {
        {"main", WindowRecord{.width = 1100, .height = 700, .x = -20, .y = 30, .maximized = true, .visible = false,
                              .decorated = true, .fullscreen = false}},
        {"other", WindowRecord{.width = 400, .height = 300}},
    };
    ASSERT_TRUE(write_window_state(path, record, 63));
    EXPECT_EQ(read_window_state(path), record);
    // Nothing but the record is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);

    // Overwrites the full record from above, so values left over from it would show in the next
    // read.
    ASSERT_TRUE(write_window_state(path, record, window_state_flag::size | window_state_flag::maximized));
    const WindowStateRecord size_only = read_window_state(path);
    // The x of -20 and y of 30 were not flagged, so they read back as the WindowRecord defaults.
    EXPECT_EQ(size_only.at("main"), (WindowRecord{.width = 1100, .height = 700, .maximized = true}));
    std::filesystem::remove_all(folder);
}

TEST(WindowStateRecordTest, AnythingButAWholeRecordReadsAsEmpty) {
    std::string folder_template = (std::filesystem::temp_directory_path() / "window-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder_template.data()), nullptr);
    const std::filesystem::path folder = folder_template;
    const auto path = folder / ".window-state.json";
    // Covers text that is not JSON, a wrong top-level or entry type, wrong value types and a zero
    // width. In the last one, the null "other" empties the whole result, "main" included.
    const char* broken[] = {
        "",
        "[]",
        "{\"main\": {\"width\": 10",
        "{\"main\": 5}",
        "{\"main\": {\"width\": \"wide\"}}",
        "{\"main\": {\"width\": 0, \"height\": 10}}",
        "{\"main\": {\"maximized\": 1}}",
        "{\"main\": {\"width\": 100}, \"other\": null}",
    };
    for (const char* text : broken) {
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_TRUE(read_window_state(path).empty()) << text;
    }
    // A file that does not exist reads the same way as a broken one.
    EXPECT_TRUE(read_window_state(folder / "missing.json").empty());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace shell_gtk_test
