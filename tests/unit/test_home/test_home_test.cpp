// A home of a test's own: the folders it makes, and that the environment is as it was once it
// goes, whatever each variable was before (set, empty or unset).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <system_gaps.h>

#include "test_home.h"

namespace {

namespace fs = std::filesystem;
using tovenmark::testing::ScopedEnvironment;
using tovenmark::testing::TestHome;

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// HOME and the XDG folders as a test found them, put back when it ends.
class TestHomeTest : public ::testing::Test {
protected:
    ScopedEnvironment outside_;
};

TEST_F(TestHomeTest, PointsHomeAndTheXdgFoldersAtFreshFoldersOfItsOwn) {
    TOVENMARK_SKIP_ON_WINDOWS("the home is a POSIX one: HOME, the XDG folders, modes, a shell script");
    TestHome home("test-home-test");
    ASSERT_TRUE(home);
    EXPECT_EQ(home.path().parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(home.path().filename().string().starts_with("test-home-test-"));
    EXPECT_EQ(variable("HOME"), home.path().string());
    const struct {
        const char* variable;
        fs::path folder;
    } folders[] = {{"XDG_CONFIG_HOME", home.config()},
                   {"XDG_DATA_HOME", home.data()},
                   {"XDG_CACHE_HOME", home.cache()},
                   {"XDG_RUNTIME_DIR", home.runtime()}};
    for (const auto& [name, folder] : folders) {
        EXPECT_EQ(variable(name), folder.string()) << name;
        EXPECT_EQ(folder.parent_path(), home.path()) << name;
        EXPECT_TRUE(fs::is_directory(folder)) << name;
        EXPECT_TRUE(fs::is_empty(folder)) << name;
    }
    // Only its owner may enter the runtime folder, as the desktop's own.
    EXPECT_EQ(fs::status(home.runtime()).permissions() & fs::perms::all, fs::perms::owner_all);

    TestHome other("test-home-test");
    EXPECT_NE(other.path(), home.path());
}

TEST_F(TestHomeTest, PutsEveryVariableBackAsItWasAndRemovesItsFolder) {
    TOVENMARK_SKIP_ON_WINDOWS("the home is a POSIX one: HOME, the XDG folders, modes, a shell script");
    outside_.set("HOME", "/home/someone");
    outside_.set("XDG_CONFIG_HOME", "");
    outside_.unset("XDG_DATA_HOME");
    outside_.set("XDG_CACHE_HOME", "/var/cache/someone");
    outside_.unset("XDG_RUNTIME_DIR");
    outside_.set("PATH", "/usr/bin");
    outside_.unset("XDG_DATA_DIRS");
    fs::path made;
    {
        TestHome home("test-home-test");
        ASSERT_TRUE(home);
        made = home.path();
        std::ofstream(home.config() / "settings.json") << "{}";
        // Set twice, unset after a set: what comes back is what was there before the first.
        home.set("PATH", "/first");
        home.set("PATH", "/second");
        home.set("XDG_DATA_DIRS", "/system");
        home.unset("XDG_DATA_DIRS");
        home.unset("HOME");
        EXPECT_EQ(variable("PATH"), "/second");
        EXPECT_EQ(variable("HOME"), std::nullopt);
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(variable("HOME"), "/home/someone");
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), "");
    EXPECT_EQ(variable("XDG_DATA_HOME"), std::nullopt);
    EXPECT_EQ(variable("XDG_CACHE_HOME"), "/var/cache/someone");
    EXPECT_EQ(variable("XDG_RUNTIME_DIR"), std::nullopt);
    EXPECT_EQ(variable("PATH"), "/usr/bin");
    EXPECT_EQ(variable("XDG_DATA_DIRS"), std::nullopt);
}

TEST_F(TestHomeTest, AHomeThatCantBeMadeLeavesTheEnvironmentAlone) {
    TOVENMARK_SKIP_ON_WINDOWS("the home is a POSIX one: HOME, the XDG folders, modes, a shell script");
    outside_.set("HOME", "/home/someone");
    outside_.set("TMPDIR", "/nonexistent/folder/for/the/test");
    TestHome home("test-home-test");
    EXPECT_FALSE(home);
    EXPECT_TRUE(home.path().empty());
    EXPECT_EQ(variable("HOME"), "/home/someone");
}

TEST_F(TestHomeTest, TheProgramsFilesGoWhereTheProgramReadsThem) {
    TOVENMARK_SKIP_ON_WINDOWS("the home is a POSIX one: HOME, the XDG folders, modes, a shell script");
    TestHome home("test-home-test");
    ASSERT_TRUE(home);
    home.write_custom_server("http://127.0.0.1:8080");
    std::ifstream settings(home.config() / "io.tovenmark.desktop" / "settings.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(settings), {}),
              "{\n  \"server\": \"custom\",\n  \"customUrl\": \"http://127.0.0.1:8080\"\n}");

    const fs::path recording = home.record_opened_addresses({"x-scheme-handler/https", "text/plain"});
    std::ifstream defaults(home.config() / "mimeapps.list");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(defaults), {}),
              "[Default Applications]\nx-scheme-handler/https=recorder.desktop\ntext/plain=recorder.desktop\n");
    std::ifstream entry(home.data() / "applications" / "recorder.desktop");
    const std::string text(std::istreambuf_iterator<char>(entry), {});
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/https;text/plain;\n"), std::string::npos) << text;
    // The recorder itself, started as the desktop starts a handler, writes the address down.
    ASSERT_EQ(std::system(((home.path() / "recorder").string() + " 'https://example.test/a b'").c_str()), 0);
    ASSERT_EQ(std::system(((home.path() / "recorder").string() + " second").c_str()), 0);
    std::ifstream recorded(recording);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recorded), {}), "https://example.test/a b\nsecond\n");
}

}  // namespace
