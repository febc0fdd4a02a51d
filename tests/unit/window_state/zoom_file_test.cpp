// The zoom file that both desktops keep their levels in (shell/util/zoom.h), and the levels the
// zoom keys step through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <shell/util/zoom.h>

namespace {

namespace fs = std::filesystem;

class ZoomFile : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("zoom-file-test-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
                                              "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        path = folder / "io.tovenmark.test" / std::string(shell::zoom_file_name);
    }
    void TearDown() override { fs::remove_all(folder); }
    void write(const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path folder;
    fs::path path;
};

TEST_F(ZoomFile, LevelsAreKeptByNameAndTheDefaultIsNoEntry) {
    ASSERT_TRUE(shell::keep_zoom_level(path, "https://server.example", 1.1));
    ASSERT_TRUE(shell::keep_zoom_level(path, "main", 0.67));
    EXPECT_EQ(shell::read_zoom_levels(path), (shell::ZoomLevels{{"https://server.example", 1.1}, {"main", 0.67}}));
    ASSERT_TRUE(shell::keep_zoom_level(path, "main", 1.0));
    EXPECT_EQ(shell::read_zoom_levels(path), (shell::ZoomLevels{{"https://server.example", 1.1}}));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("1.1\n"), std::string::npos) << "two decimals, not 1.1000000000000001: " << text;
}

TEST_F(ZoomFile, ABrokenFileCountsAsNoLevelsAtAll) {
    const char* broken[] = {"", "[1.2]", "{\"main\": \"1.2\"}", "{\"main\": 7}", "{\"main\": 0.1}",
                            "{\"main\": 1.2, \"other\": null}", "{\"main\": 1.2"};
    for (const char* text : broken) {
        write(text);
        EXPECT_TRUE(shell::read_zoom_levels(path).empty()) << text;
    }
    fs::remove(path);
    EXPECT_TRUE(shell::read_zoom_levels(path).empty()) << "missing";
}

TEST(ZoomLevels, StepFromTheUsualSizeAndStopAtTheEnds) {
    EXPECT_DOUBLE_EQ(shell::next_zoom_level(1.0, +1), 1.1);
    EXPECT_DOUBLE_EQ(shell::next_zoom_level(1.0, -1), 0.9);
    EXPECT_DOUBLE_EQ(shell::next_zoom_level(1.05, +1), 1.1) << "between two steps: the next one";
    EXPECT_DOUBLE_EQ(shell::next_zoom_level(3.0, +1), 3.0);
    EXPECT_DOUBLE_EQ(shell::next_zoom_level(0.3, -1), 0.3);
}

}  // namespace
