// Which entry becomes the desktop's handler of tovenmark links, and what of the user's
// applications folder the program writes, removes or leaves: one case of the table a process.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scheme_handler.h"
#include "test_home.h"
#include "testing_access.h"

namespace {

namespace fs = std::filesystem;

const std::string packaged_id = "io.tovenmark.desktop.desktop";
const std::string handler_id = "io.tovenmark.desktop.url-handler.desktop";

// The folders of one case: the user's, the system's (the package's), and the program.
struct Places {
    fs::path user;      // the user's applications folder
    fs::path system;    // the system's applications folder
    fs::path program;   // this program's executable, on the PATH as "tovenmark-desktop"
    fs::path gone;      // an executable that no longer exists
};

// The entry as earlier versions of the program wrote it for itself.
std::string own_entry(const fs::path& program, bool no_display = false) {
    return "[Desktop Entry]\nType=Application\nName=Tovenmark\nIcon=io.tovenmark.desktop\nExec=\"" +
           program.string() + "\" %u\nTerminal=false\nStartupWMClass=io.tovenmark.desktop\nNoDisplay=" +
           (no_display ? "true" : "false") + "\nMimeType=x-scheme-handler/tovenmark;\n";
}

// The package's entry, as packaging installs it.
std::string package_entry(const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Tovenmark\nComment=Tovenmark\nExec=" + exec +
           " %u\nTryExec=tovenmark-desktop\nIcon=io.tovenmark.desktop\nTerminal=false\nCategories=Office;\n"
           "MimeType=x-scheme-handler/tovenmark;\nStartupNotify=true\nStartupWMClass=io.tovenmark.desktop\n";
}

const std::string users_other_entry =
    "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=x-scheme-handler/tovenmark;\n";

struct Case {
    std::string name;
    // Files before the start: path (in a folder of `Places`) and text.
    std::function<std::map<fs::path, std::string>(const Places&)> before;
    std::string default_handler;
    // What the user's folder holds afterwards: names, and the texts that must be unchanged.
    std::vector<std::string> user_files;
};

std::vector<Case> cases() {
    return {
        {"NothingInstalled", [](const Places&) { return std::map<fs::path, std::string>{}; }, handler_id, {handler_id}},
        {"ThePackagesEntryRunsThisProgram",
         [](const Places& p) {
             return std::map<fs::path, std::string>{{p.system / packaged_id, package_entry("tovenmark-desktop")}};
         },
         packaged_id, {}},
        {"AnOwnEntryUnderThePackagedIdIsRemoved",
         [](const Places& p) { return std::map<fs::path, std::string>{{p.user / packaged_id, own_entry(p.program)}}; },
         handler_id, {handler_id}},
        {"OwnEntriesOfAProgramThatIsGoneAreRemoved",
         [](const Places& p) {
             return std::map<fs::path, std::string>{{p.user / packaged_id, own_entry(p.gone)},
                                                    {p.user / handler_id, own_entry(p.gone, true)},
                                                    {p.system / packaged_id, package_entry("tovenmark-desktop")}};
         },
         packaged_id, {}},
        {"TheUsersOwnEntriesAreLeftAlone",
         [](const Places& p) {
             // One of the user's under the packaged id (changed by hand: it has a key the program
             // never writes) hides the package's: the program's own handler takes the links.
             std::string changed = own_entry(p.program) + "Categories=Office;\n";
             return std::map<fs::path, std::string>{{p.user / packaged_id, changed},
                                                    {p.user / "other.desktop", users_other_entry},
                                                    {p.system / packaged_id, package_entry("tovenmark-desktop")}};
         },
         handler_id, {"other.desktop", packaged_id, handler_id}},
        {"AnOwnEntryOfAnotherInstalledCopyStays",
         [](const Places& p) { return std::map<fs::path, std::string>{{p.user / packaged_id, own_entry("/bin/true")}}; },
         handler_id, {packaged_id, handler_id}},
        {"APackagedEntryOfAnotherProgramIsNotTheHandler",
         [](const Places& p) { return std::map<fs::path, std::string>{{p.system / packaged_id, package_entry("/bin/true")}}; },
         handler_id, {handler_id}},
    };
}

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

class SchemeHandlerTest : public ::testing::TestWithParam<Case> {};

TEST_P(SchemeHandlerTest, PutsTheRightHandlerInPlace) {
    const Case& test = GetParam();
    tovenmark::testing::TestHome home("scheme-handler");
    ASSERT_TRUE(home);
    // GLib has not read the folders yet: this is the first case of the process.
    const Places places{.user = home.path() / "data" / "applications",
                        .system = home.path() / "system" / "applications",
                        .program = home.path() / "bin" / "tovenmark-desktop",
                        .gone = home.path() / "removed" / "tovenmark-desktop"};
    home.set("XDG_DATA_DIRS", (home.path() / "system").string());
    home.set("PATH", (home.path() / "bin").string() + ":/usr/bin:/bin");
    fs::create_directories(places.program.parent_path());
    std::ofstream(places.program) << "#!/bin/sh\n";
    fs::permissions(places.program, fs::perms::owner_all);

    const auto before = test.before(places);
    for (const auto& [path, text] : before) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    shell::AppConfig config;
    config.product_name = "Tovenmark";
    config.identifier = "io.tovenmark.desktop";
    config.deep_link_schemes = {"tovenmark"};
    auto installed = shell::gtk::install_scheme_handler(config, places.user, places.program.string());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, test.default_handler);
    // As the desktop sees it. GIO notices a folder that was made just now through a file monitor
    // of its own thread, so its answer may lag a moment behind.
    std::optional<std::string> seen;
    for (int tries = 0; tries < 200; ++tries) {
        seen = shell::gtk::testing::default_handler_for("x-scheme-handler/tovenmark");
        if (seen == test.default_handler) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seen, test.default_handler);

    std::vector<std::string> user_files;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(places.user, error)) user_files.push_back(file.path().filename());
    std::ranges::sort(user_files);
    auto expected_files = test.user_files;
    std::ranges::sort(expected_files);
    EXPECT_EQ(user_files, expected_files);

    // The user's entries are as they were; the program's own is a handler that menus don't show.
    for (const auto& [path, text] : before) {
        if (path.parent_path() != places.user || !fs::exists(path) || path.filename() == handler_id) continue;
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << path.filename() << " changed";
    }
    if (test.default_handler == handler_id) {
        std::ifstream in(places.user / handler_id);
        const std::string written(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(written.find("\nNoDisplay=true\n"), std::string::npos) << written;
        // (The test's folder needs no quoting.)
        EXPECT_NE(written.find("\nExec=" + places.program.string() + " %u\n"), std::string::npos) << written;
        EXPECT_NE(written.find("\nMimeType=x-scheme-handler/tovenmark;\n"), std::string::npos) << written;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SchemeHandlerTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
