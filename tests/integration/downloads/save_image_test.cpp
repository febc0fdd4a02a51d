// "Save Image As…" in an image's context menu asks where, as its name says: the desktop's file
// chooser, in the downloads folder with the image's own name; the image goes to the file chosen,
// and Cancel saves nothing. The real program in this process, the loopback test server as the
// custom server, the image on a plain file server beside it.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <shell/app.h>

#include "lib/startup.h"
#include "page_script.h"
#include "process.h"
#include "program/desktop_fixture.h"
#include "test_home.h"
#include "test_server.h"
#include "testing_access.h"

namespace {

namespace fs = std::filesystem;
namespace gt = shell::gtk::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using tovenmark::testing::Process;

// The spaces are there on purpose: the URL carries them as %20, while the chooser is expected to
// propose the decoded name. The encoded form in SetUp is written by hand, so the two change
// together.
const std::string image_name = "photo of a cat.png";

// Reads the whole file as raw bytes. One that can't be opened gives nullopt, which equals no
// string, so a caller can poll for a file that doesn't exist yet. An empty file gives an empty
// string.
std::optional<std::string> contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// With the error code, a folder that doesn't exist lists as empty instead of throwing, which the
// checks on the uncreated downloads folder rely on. Directory order is unspecified, hence the
// sort.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

testing::AssertionResult tool(std::vector<std::string> argv) {
    // Copied before argv is moved into the process, since the failure messages still need it. The
    // list must not be empty.
    const std::string command = argv.front();
    auto started = Process::start({.argv = std::move(argv)});
    if (!started) return testing::AssertionFailure() << command << " did not start: " << started.error();
    if (started->wait(30s) != 0) return testing::AssertionFailure() << command << ": " << started->error_output();
    return testing::AssertionSuccess();
}

// SetUp prepares the folders, the file server and the window manager. A test then calls
// run_on_image_page, whose body can call save_image_as as often as it likes and answer the chooser
// that follows. The body depends on the page, the loaded image and the menu recording being ready
// first.
class SaveImageTest : public desktop_test::ProgramOnDesktopTest {
protected:
    SaveImageTest() : ProgramOnDesktopTest("save-image") {}

    void SetUp() override {
        ProgramOnDesktopTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the setup would carry on half done.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server_.ok()) << server_.error();
        // The desktop names a downloads folder that isn't there yet.
        std::ofstream(home_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Saved files\"\n";
        // Not created here, unlike the pictures folder.
        downloads_ = home_ / "Saved files";
        pictures_ = home_ / "Pictures";
        fs::create_directories(pictures_);

        // The image, on a file server of its own.
        const fs::path served = home_ / "served";
        fs::create_directories(served);
        fs::copy_file(fs::path(TOVENMARK_SOURCE_DIR) / "icons" / "32x32.png", served / image_name);
        // The expected bytes come from the served copy. The dereference relies on copy_file
        // throwing when it fails.
        image_bytes_ = *contents(served / image_name);
        // Port 0 lets the system pick a free port, so the number has to be read from the server's
        // output. With -u Python doesn't hold that line back in a buffer.
        auto files = Process::start({.argv = {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                              "--directory", served.string()}});
        ASSERT_TRUE(files) << files.error();
        files_.emplace(std::move(*files));
        const auto line = files_->read_line_until([](const std::string& text) { return text.contains(" port "); });
        ASSERT_TRUE(line) << files_->error_output();
        const auto at = line->find(" port ") + 6;
        image_url_ = "http://127.0.0.1:" + line->substr(at, line->find(' ', at) - at) + "/photo%20of%20a%20cat.png";

        auto manager = tovenmark::testing::start_window_manager();
        ASSERT_TRUE(manager) << manager.error();
        window_manager_.emplace(std::move(*manager));
    }

    void TearDown() override {
        // TearDown also runs when SetUp stopped early, so the window manager may never have
        // started.
        if (window_manager_) window_manager_->stop();
        ProgramOnDesktopTest::TearDown();
    }

    // The program on a page of the server's that shows the image; `body` runs once it has.
    int run_on_image_page(const std::function<void(shell::AppHandle&)>& body) {
        // A failed ASSERT in this callback only leaves the callback; the failure is still
        // recorded, and the caller checks the returned value separately.
        return tovenmark::testing::run_on_server_page(*test_home_, server_.origin(), [&](shell::AppHandle& app) {
            auto page = shell::url::Url::parse(server_.url("/page/app"));
            ASSERT_TRUE(page);
            ASSERT_TRUE(app.get_window("main")->navigate(*page));
            // The body is replaced only once the page has its title; sooner, the script could run
            // in the document being navigated away from.
            ASSERT_TRUE(eventually(app, "return document.title;", "app"));
            // dump() supplies the double quotes around the address, which serve as the attribute's
            // quotes inside the single-quoted script string.
            ASSERT_EQ(js(app, "document.body.innerHTML = '<img id=\"picture\" width=\"128\" height=\"128\" src=" +
                                  Json(image_url_).dump() + ">'; return true;"),
                      Json(true));
            // "complete" is also true for an image that failed to load; a natural width above 0
            // rules that out.
            ASSERT_TRUE(eventually(app, "const i = document.getElementById('picture');"
                                        "return i.complete && i.naturalWidth > 0;",
                                   true));
            ASSERT_TRUE(gt::record_context_menus(app, "main"));
            body(app);
        });
    }

    // Right-clicks the image and chooses the entry of its menu; false when there is none.
    testing::AssertionResult save_image_as(const shell::AppHandle& app) {
        // Counted before the click, so that a second call waits for its own menu and doesn't take
        // the earlier one for it.
        const auto before = gt::recorded_context_menus().size();
        // The middle of the image in viewport coordinates: a left edge at 8 and a width of 128
        // give 72. They're passed on as window coordinates, so the page has to start at the
        // window's top left corner, unscaled.
        const Json box = js(app, "const r = document.getElementById('picture').getBoundingClientRect();"
                                 "return [r.left + r.width / 2, r.top + r.height / 2];");
        auto window = gt::x11_window(app, "main");
        if (!box.is_array() || !window) return testing::AssertionFailure() << "no image to click: " << box;
        auto clicked = tool({"xdotool", "mousemove", "--window", std::to_string(*window),
                             std::to_string(std::lround(box[0].get<double>())),
                             std::to_string(std::lround(box[1].get<double>())), "click", "3"});
        if (!clicked) return clicked;
        if (!gt::wait_until([&] { return gt::recorded_context_menus().size() > before; })) {
            return testing::AssertionFailure() << "no context menu";
        }
        std::string entries;
        const auto menu = gt::recorded_context_menus().back();
        for (const auto& entry : menu) entries += entry.action + " " + entry.label + "; ";
        if (entries.contains("download-image-to-disk")) {
            return testing::AssertionFailure() << "the engine's own entry, which asks nowhere: " << entries;
        }
        // The label ends in the single ellipsis character, not three dots.
        if (!gt::activate_recorded_entry("Save Image As…")) {
            return testing::AssertionFailure() << "no entry \"Save Image As…\": " << entries;
        }
        return testing::AssertionSuccess();
    }

    static Json js(const shell::AppHandle& app, std::string_view body) { return tovenmark::testing::page_answer(app, body); }
    static bool eventually(const shell::AppHandle& app, std::string_view body, const Json& expected) {
        return tovenmark::testing::page_answers_eventually(app, body, expected);
    }

    tovenmark::testing::TestServer server_;
    std::optional<Process> files_;
    std::optional<Process> window_manager_;
    fs::path downloads_;
    fs::path pictures_;
    std::string image_url_;
    std::string image_bytes_;
};

TEST_F(SaveImageTest, AsksWhereAndSavesTheImageThereOrNothingOnCancel) {
    EXPECT_EQ(run_on_image_page([&](shell::AppHandle& app) {
                  ASSERT_TRUE(save_image_as(app));
                  ASSERT_TRUE(gt::wait_until([&] { return gt::file_chooser(app, "main").has_value(); }))
                      << "no file chooser";
                  const auto chooser = *gt::file_chooser(app, "main");
                  EXPECT_TRUE(chooser.saves);
                  EXPECT_TRUE(chooser.modal);
                  EXPECT_TRUE(chooser.transient_for_window);
                  EXPECT_EQ(chooser.current_name, image_name);
                  // Polled afresh, because the folder may be set after the chooser appears. In the
                  // message, value_or falls back to the first snapshot if the chooser has gone.
                  EXPECT_TRUE(gt::wait_until([&] {
                      const auto shown = gt::file_chooser(app, "main");
                      return shown && shown->current_folder == downloads_.string();
                  })) << "the chooser shows " << gt::file_chooser(app, "main").value_or(chooser).current_folder;
                  EXPECT_EQ(names_in(downloads_), std::vector<std::string>{}) << "saved before the answer";

                  // The user picks another folder and name.
                  const fs::path chosen = pictures_ / "cat.png";
                  // Both folder and name differ from what was proposed, so a save that ignored the
                  // answer would show up.
                  ASSERT_TRUE(gt::save_in_file_chooser(chosen.string()));
                  // Comparing all the bytes keeps the wait going while the file is missing or only
                  // partly written.
                  EXPECT_TRUE(gt::wait_until([&] { return contents(chosen) == image_bytes_; }))
                      << "the image is not in the chosen file";
                  EXPECT_EQ(names_in(pictures_), std::vector<std::string>{"cat.png"});
                  EXPECT_EQ(names_in(downloads_), std::vector<std::string>{});

                  // Again, and Cancel: nothing anywhere.
                  ASSERT_TRUE(save_image_as(app));
                  ASSERT_TRUE(gt::wait_until([&] { return gt::file_chooser(app, "main").has_value(); }));
                  ASSERT_TRUE(gt::close_file_chooser());
                  // There's no event to wait for when nothing should happen, so a mistaken save
                  // gets two seconds to appear before the folders are checked.
                  gt::run_for(2s);
                  EXPECT_EQ(names_in(pictures_), std::vector<std::string>{"cat.png"});
                  EXPECT_EQ(names_in(downloads_), std::vector<std::string>{});
                  EXPECT_FALSE(gt::file_chooser(app, "main").has_value());
              }),
              0);
}

}  // namespace
