// The handler entry that a build tree writes for itself starts the program for a link, whether
// the desktop goes through GIO or through xdg-open's own reading of the entry (desktops without a
// link opener of their own): one program path with nothing to quote, one with a space.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <shell/detail/desktop_entry.h>

#include "process.h"
#include "test_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string handler_id = "io.tovenmark.desktop.url-handler.desktop";
const std::string link = "tovenmark://invoices/42?tab=2";

struct Place {
    std::string name;
    std::string folder;  // of the program, in the test's home
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

class HandlerEntryLaunchTest : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_);
        program_ = home_.path() / GetParam().folder / "tovenmark-desktop";
        launched_ = home_.path() / "launched";
        fs::create_directories(program_.parent_path());
        // The program's stand-in writes down the arguments it was started with.
        std::ofstream(program_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                << launched_.string() << "'\n";
        fs::permissions(program_, fs::perms::owner_all);

        entry_ = home_.data() / "applications" / handler_id;
        fs::create_directories(entry_.parent_path());
        std::ofstream(entry_) << shell::detail::desktop_entry_text({.name = "Tovenmark",
                                                                     .icon = "io.tovenmark.desktop",
                                                                     .executable = program_.string(),
                                                                     .window_class = "io.tovenmark.desktop",
                                                                     .schemes = {"tovenmark"},
                                                                     .no_display = true});
        fs::create_directories(home_.config());
        std::ofstream(home_.config() / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/tovenmark=" << handler_id << "\n";
    }

    // The arguments the program was started with, once it has been.
    std::optional<std::vector<std::string>> launched_with() const {
        for (auto waited = 0ms; waited < 20s; waited += 50ms) {
            std::ifstream in(launched_);
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (!lines.empty()) return lines;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    tovenmark::testing::TestHome home_{"handler-launch"};
    fs::path program_;
    fs::path launched_;
    fs::path entry_;
};

TEST_P(HandlerEntryLaunchTest, GioStartsTheProgramWithTheLink) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_.c_str());
    ASSERT_NE(info, nullptr) << "GIO does not take the entry";
    GList* uris = g_list_append(nullptr, const_cast<char*>(link.c_str()));
    GError* error = nullptr;
    const bool started = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
    g_list_free(uris);
    g_object_unref(info);
    ASSERT_TRUE(started) << error->message;
    EXPECT_EQ(launched_with(), std::vector<std::string>{link});
}

// xdg-open's generic reading of an entry takes its Exec key apart at spaces, quoted or not: it
// can start no program whose path has one, so only the plain path is tried.
using XdgOpenLaunchTest = HandlerEntryLaunchTest;

TEST_P(XdgOpenLaunchTest, StartsTheProgramWithTheLink) {
    // A desktop that xdg-open knows no opener of: it reads the default handler's entry itself.
    auto opener = tovenmark::testing::Process::start(
        {.argv = {"xdg-open", link},
         .unset_env = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                       "BROWSER"}});
    ASSERT_TRUE(opener) << opener.error();
    EXPECT_EQ(opener->wait(30s), 0) << opener->error_output();
    EXPECT_EQ(launched_with(), std::vector<std::string>{link});
}

const auto place_name = [](const ::testing::TestParamInfo<Place>& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Places, HandlerEntryLaunchTest,
                         ::testing::Values(Place{"PlainPath", "build/src"}, Place{"PathWithASpace", "My Builds/src"}),
                         place_name);
INSTANTIATE_TEST_SUITE_P(Places, XdgOpenLaunchTest, ::testing::Values(Place{"PlainPath", "build/src"}), place_name);

}  // namespace
