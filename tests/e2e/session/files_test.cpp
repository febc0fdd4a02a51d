// The session's files as the real program leaves them on a start: the data and cache folders
// are the user's alone (0700) and so is the cookie store (0600), also when an earlier run left
// them wider; what the engine then keeps there for the server (its HTTP cache of an answer for
// this user alone, `Cache-Control: private`) no other user of the machine can reach.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <shell/app.h>

#include "program/desktop_fixture.h"
#include "page_script.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
namespace gt = shell::gtk::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* app_id = "io.tovenmark.desktop";

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Whether another user could read the file: every folder from `root` down to it lets others
// through, and the file lets them read.
bool reachable_by_others(const fs::path& root, const fs::path& file) {
    if ((mode_of(file) & S_IROTH) == 0) return false;
    for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
        if ((mode_of(folder) & S_IXOTH) == 0) return false;
        if (folder == root || folder == folder.parent_path()) return true;
    }
}

bool holds(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

// The regular files under the folder whose bytes hold the text.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& text) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && holds(it->path(), text)) found.push_back(it->path());
    }
    return found;
}

class SessionFilesTest : public desktop_test::ProgramOnDesktopTest {
protected:
    SessionFilesTest() : ProgramOnDesktopTest("session-files") {}

    fs::path data_home() const { return test_home_->data(); }
    fs::path cache_home() const { return test_home_->cache(); }
    fs::path data() const { return data_home() / app_id; }
    fs::path cache() const { return cache_home() / app_id; }
    fs::path cookies() const { return data() / "cookies.sqlite"; }

    void start_and_check(bool left_wide);
};

// Starts the program on the test server, after an earlier run left the folders 0755 and the store
// 0644 when `left_wide`, shows a private answer of the server and checks what is left.
void SessionFilesTest::start_and_check(bool left_wide) {
    tovenmark::testing::TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // The homes' own folders let others through, as a user's usually do, so that only the
    // program's modes keep them out.
    fs::permissions(data_home(), fs::perms(0755));
    fs::permissions(cache_home(), fs::perms(0755));
    if (left_wide) {
        fs::create_directories(data());
        fs::create_directories(cache());
        fs::permissions(data(), fs::perms(0755));
        fs::permissions(cache(), fs::perms(0755));
        std::ofstream(cookies()).flush();
        fs::permissions(cookies(), fs::perms(0644));
    }
    test_home_->write_custom_server(server.origin());
    // A marker of the private answer, to find wherever the engine keeps it.
    const std::string marker = "private-answer-of-the-signed-in-user";

    EXPECT_EQ(run_program([&](shell::AppHandle& app) {
                  auto window = app.get_window("main");
                  ASSERT_TRUE(window);
                  ASSERT_TRUE(tovenmark::testing::page_answers_eventually(
                      app, "return [location.origin, document.readyState];", Json::array({server.origin(), "complete"})));
                  auto page = shell::url::Url::parse(server.url("/private/" + marker));
                  ASSERT_TRUE(page);
                  ASSERT_TRUE(window->navigate(*page));
                  ASSERT_TRUE(tovenmark::testing::page_answers_eventually(app, "return document.title;", Json(marker)));
                  // The engine writes its cache record in the background.
                  EXPECT_TRUE(gt::wait_until([&] { return !files_holding(cache(), marker).empty(); }, 30s))
                      << "the engine kept no copy of the answer in the cache folder";
              }),
              0);

    EXPECT_EQ(mode_of(data()), 0700u);
    EXPECT_EQ(mode_of(cache()), 0700u);
    EXPECT_EQ(mode_of(cookies()), 0600u);
    // Nothing the engine keeps in the program's folders reaches another user, and neither does
    // the answer wherever else under the user's data and cache folders it may be.
    for (const fs::path& root : {data_home(), cache_home()}) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file(error)) continue;
            const fs::path& file = it->path();
            const bool programs = file.string().starts_with(data().string() + "/") ||
                                  file.string().starts_with(cache().string() + "/");
            if (programs || holds(file, marker)) {
                EXPECT_FALSE(reachable_by_others(root, file)) << file << " is readable by others";
            }
        }
    }
}

TEST_F(SessionFilesTest, AFirstStartMakesThemTheUsersAlone) { start_and_check(false); }

TEST_F(SessionFilesTest, FoldersAndStoreLeftWideByAnEarlierRunAreNarrowedOnTheNextStart) { start_and_check(true); }

}  // namespace
