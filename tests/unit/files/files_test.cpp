// Reading only small regular files, and replacing a file whole: through links, keeping its
// permissions, and without a trace when the write fails.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <shell/util/files.h>

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "files-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        root_ = folder;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }

    static void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static mode_t mode_of(const fs::path& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mode & 0777;
    }
    std::size_t entries(const fs::path& folder) const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path root_;
};

TEST_F(FilesTest, ReadsOnlyASmallRegularFile) {
    const fs::path file = root_ / "file";
    write(file, "{\"a\": 1}");
    EXPECT_EQ(shell::read_small_file(file), "{\"a\": 1}");
    const fs::path link = root_ / "link";
    fs::create_symlink(file, link);
    EXPECT_EQ(shell::read_small_file(link), "{\"a\": 1}") << "a link to a regular file is read";
    write(root_ / "empty", "");
    EXPECT_EQ(shell::read_small_file(root_ / "empty"), "");
    write(root_ / "limit", std::string(100, 'x'));
    EXPECT_EQ(shell::read_small_file(root_ / "limit", 100)->size(), 100u);

    struct Case {
        std::string name;
        fs::path path;
    };
    fs::create_directory(root_ / "folder");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root_ / "zero");
    write(root_ / "long", std::string(101, 'x'));
    // A regular file of the system's that can't be read from its start: a read error.
    fs::create_symlink("/proc/self/mem", root_ / "read-error");
    const std::vector<Case> broken = {
        {"missing", root_ / "missing"},
        {"folder", root_ / "folder"},
        {"pipe nobody writes to", root_ / "pipe"},
        {"link to an endless device", root_ / "zero"},
        {"longer than the limit", root_ / "long"},
        {"read error", root_ / "read-error"},
    };
    for (const Case& c : broken) {
        auto got = shell::read_small_file(c.path, 100);
        EXPECT_FALSE(got) << c.name;
        if (!got) {
            EXPECT_FALSE(got.error().empty()) << c.name;
        }
    }
    EXPECT_EQ(shell::read_small_file(root_ / "zero").error(), "Not a regular file");
    if (::geteuid() != 0) {
        write(root_ / "locked", "secret");
        fs::permissions(root_ / "locked", fs::perms::none);
        EXPECT_FALSE(shell::read_small_file(root_ / "locked"));
    }
}

TEST_F(FilesTest, ReplacingKeepsThePermissionsAndANewFileFollowsTheUmask) {
    const fs::path file = root_ / "settings.json";
    write(file, "old");
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(shell::write_file_atomically(file, "new"));
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(shell::write_file_atomically(file, "newer"));
    EXPECT_EQ(mode_of(file), 0640u);

    const mode_t old_mask = ::umask(027);
    ASSERT_TRUE(shell::write_file_atomically(root_ / "first.json", "first"));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(root_ / "first.json"), 0640u);
    EXPECT_EQ(entries(root_), 2u) << "no temporary file is left";
}

TEST_F(FilesTest, ALinkIsWrittenThroughToItsTargetInTheTargetsFolder) {
    fs::create_directories(root_ / "dotfiles");
    fs::create_directories(root_ / "config");
    const fs::path target = root_ / "dotfiles" / "settings.json";
    write(target, "old");
    ::chmod(target.c_str(), 0600);
    const fs::path link = root_ / "config" / "settings.json";
    fs::create_symlink("../dotfiles/settings.json", link);  // relative, as links often are

    ASSERT_TRUE(shell::write_file_atomically(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(entries(root_ / "config"), 1u);
    EXPECT_EQ(entries(root_ / "dotfiles"), 1u);

    // A link to a file that isn't there yet creates it.
    const fs::path dangling = root_ / "config" / "later.json";
    fs::create_symlink(root_ / "dotfiles" / "later.json", dangling);
    ASSERT_TRUE(shell::write_file_atomically(dangling, "created"));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(read(root_ / "dotfiles" / "later.json"), "created");
}

TEST_F(FilesTest, OnlyARegularFileIsReplaced) {
    fs::create_directory(root_ / "folder");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", root_ / "null");
    for (const char* name : {"folder", "pipe", "null"}) {
        auto written = shell::write_file_atomically(root_ / name, "x");
        ASSERT_FALSE(written) << name;
        EXPECT_FALSE(written.error().empty());
    }
    EXPECT_TRUE(fs::is_directory(root_ / "folder"));
    EXPECT_TRUE(fs::is_fifo(root_ / "pipe"));
    EXPECT_EQ(fs::read_symlink(root_ / "null"), "/dev/null");
    EXPECT_EQ(entries(root_), 3u);
}

// Under a file-size limit the write fails like any other, in a process that still has the
// system's default for the limit's signal (which ends it), and leaves no temporary file.
TEST_F(FilesTest, AFileSizeLimitGivesAnErrorAndNoTemporaryFile) {
    const fs::path file = root_ / "settings.json";
    write(file, "old");
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit small{.rlim_cur = 16, .rlim_max = RLIM_INFINITY};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
        auto written = shell::write_file_atomically(file, std::string(4096, 'x'));
        const std::string text = written ? "written" : written.error();
        (void)!::write(pipe_ends[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the process was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(said, std::strerror(EFBIG));
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(entries(root_), 1u) << "no temporary file is left";
}

}  // namespace
