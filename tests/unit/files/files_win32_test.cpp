// The shell's file reading and writing on Windows (shell/os/files_win32.cpp).
#include <shell/util/files.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <windows.h>

namespace {

namespace fs = std::filesystem;

class Files : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_), {})); }

    fs::path root_;
};

TEST_F(Files, ReadsRegularFilesUpToTheLimit) {
    std::ofstream(root_ / "settings.json", std::ios::binary) << "{\"a\": 1}\r\n";
    std::ofstream(root_ / "empty");
    std::ofstream(root_ / "limit", std::ios::binary) << std::string(100, 'x');
    EXPECT_EQ(shell::read_small_file(root_ / "settings.json"), "{\"a\": 1}\r\n") << "bytes, not text";
    EXPECT_EQ(shell::read_small_file(root_ / "empty"), "");
    EXPECT_EQ(shell::read_small_file(root_ / "limit", 100)->size(), 100u);
}

TEST_F(Files, RefusesWhatIsNoSmallRegularFile) {
    fs::create_directory(root_ / "folder");
    std::ofstream(root_ / "long") << std::string(101, 'x');
    const struct {
        const char* name;
        fs::path path;
    } cases[] = {
        {"missing", root_ / "missing"},
        {"folder", root_ / "folder"},
        {"longer than the limit", root_ / "long"},
        {"a device", "NUL"},
    };
    for (const auto& c : cases) {
        const auto got = shell::read_small_file(c.path, 100);
        EXPECT_FALSE(got) << c.name;
        if (!got) {
            EXPECT_FALSE(got.error().empty()) << c.name;
        }
    }
    EXPECT_EQ(shell::read_small_file(root_ / "folder").error(), "Not a regular file");
}

TEST_F(Files, WritesANewFileAndReplacesAnOldOneWithoutLeavingATemporaryFile) {
    const fs::path file = root_ / "settings.json";
    ASSERT_TRUE(shell::write_file_atomically(file, "first\r\n"));
    EXPECT_EQ(read(file), "first\r\n");
    ASSERT_TRUE(shell::write_file_atomically(file, "second"));
    EXPECT_EQ(read(file), "second");
    EXPECT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the written file is not hidden";
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Files, NeverReplacesAFolderAndFailsInAMissingFolder) {
    fs::create_directory(root_ / "folder");
    const auto over_folder = shell::write_file_atomically(root_ / "folder", "x");
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(over_folder.error(), "Not a regular file");
    EXPECT_TRUE(fs::is_directory(root_ / "folder"));
    const auto in_missing = shell::write_file_atomically(root_ / "missing" / "a.json", "x");
    ASSERT_FALSE(in_missing);
    EXPECT_FALSE(in_missing.error().empty());
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
