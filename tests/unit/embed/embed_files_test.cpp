// Text compiled in by embed_files: the text of the file to the byte, a C string as well, and the
// inputs the tool refuses instead of writing a source that would be wrong.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "embedded_samples.h"

namespace {

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedText, IsTheFileToTheByteAndEndsInANul) {
    const struct {
        const char* file;
        std::string_view text;
    } cases[] = {
        // Quotes, backslashes, a raw-string end, trigraph look-alikes, a tab, CR LF, UTF-8, DEL
        // and an escape byte, escapes written as text, and no newline at the end.
        {"awkward.txt", embed_test::samples::awkward_text()},
        {"empty.txt", embed_test::samples::empty_text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string expected = read(std::filesystem::path(EMBED_TEST_DATA) / c.file);
        EXPECT_EQ(c.text, expected);
        EXPECT_EQ(c.text.data()[c.text.size()], '\0');
    }
    EXPECT_GT(embed_test::samples::awkward_text().size(), 200u) << "the sample is not the file it should be";
}

class EmbedFilesTool : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(testing::TempDir()) / ("embed_files_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "plain.txt") << "plain\n";
        std::ofstream(dir_ / "nul.txt", std::ios::binary) << std::string_view("a\0b", 3);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The tool's exit status for the arguments after OUTPUT.cpp ({dir} stands for the folder).
    int run(std::vector<std::string> arguments) {
        std::string command = "'" EMBED_FILES_TOOL "' '" + output().string() + "'";
        for (std::string argument : arguments) {
            if (auto at = argument.find("{dir}"); at != std::string::npos) argument.replace(at, 5, dir_.string());
            command += " '" + argument + "'";
        }
        command += " 2>/dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path output() const { return dir_ / "out.cpp"; }

    std::filesystem::path dir_;
};

TEST_F(EmbedFilesTool, WritesTheSourceAndTheDeclarationsOfATextFile) {
    ASSERT_EQ(run({"--namespace", "a::b", "--declarations", "{dir}/out.h", "--text", "plain", "{dir}/plain.txt"}), 0);
    const std::string source = read(output());
    const std::string header = read(dir_ / "out.h");
    EXPECT_NE(source.find("#include \"out.h\""), std::string::npos) << source;
    EXPECT_NE(source.find("std::string_view plain() { return {text_0, 6}; }"), std::string::npos) << source;
    EXPECT_NE(header.find("namespace a::b {"), std::string::npos) << header;
    EXPECT_NE(header.find("std::string_view plain();"), std::string::npos) << header;
}

TEST_F(EmbedFilesTool, RefusesWhatItCantEmbedAndWritesNothing) {
    const struct {
        const char* why;
        std::vector<std::string> arguments;
    } cases[] = {
        {"a NUL byte in text", {"--namespace", "n", "--text", "t", "{dir}/nul.txt"}},
        {"a file that isn't there", {"--namespace", "n", "--text", "t", "{dir}/missing.txt"}},
        {"a function name that isn't one", {"--namespace", "n", "--text", "2t", "{dir}/plain.txt"}},
        {"one function twice",
         {"--namespace", "n", "--text", "t", "{dir}/plain.txt", "--raw", "t", "{dir}/plain.txt"}},
        {"no namespace", {"--text", "t", "{dir}/plain.txt"}},
        {"a namespace name that isn't one", {"--namespace", "n::", "--text", "t", "{dir}/plain.txt"}},
        {"a built-in file without a content policy", {"--namespace", "n", "--file", "/plain.txt", "{dir}/plain.txt"}},
        {"an argument it doesn't know", {"--namespace", "n", "--texts", "t", "{dir}/plain.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_NE(run(c.arguments), 0);
        EXPECT_FALSE(std::filesystem::exists(output()));
    }
}

}  // namespace
