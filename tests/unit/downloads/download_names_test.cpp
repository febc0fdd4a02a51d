// The names downloads are saved under, and the moves that put them in place without ever
// replacing a file of the folder.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <case_names.h>
#include <gtest/gtest.h>
#include <system_gaps.h>

#include <shell/util/downloads.h>

namespace {

using shell::clean_download_name;
using shell::numbered_download_name;

struct NameCase {
    std::string suggested;
    std::string expected;
    friend void PrintTo(const NameCase& row, std::ostream* out) { *out << row.suggested; }
};

class CleanName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanName, IsSafeForTheDownloadsFolder) {
    EXPECT_EQ(clean_download_name(GetParam().suggested), GetParam().expected);
}

const std::string long_stem(300, 'a');
// 100 three-byte characters: any cut at a byte count that isn't a multiple of three would
// split one.
std::string euros(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\u20AC";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CleanName,
    ::testing::Values(NameCase{"invoice.pdf", "invoice.pdf"},
                      NameCase{"Factuur maart 2026.pdf", "Factuur maart 2026.pdf"},
                      NameCase{"r\u00e9sum\u00e9 \u00fc.txt", "r\u00e9sum\u00e9 \u00fc.txt"},
                      // Path separators of both kinds: only the last component.
                      NameCase{"../../.bashrc", "bashrc"},
                      NameCase{"/etc/passwd", "passwd"},
                      NameCase{"C:\\Users\\ann\\invoice.pdf", "invoice.pdf"},
                      NameCase{"reports/", "reports_"},
                      NameCase{"a/..", "a_.."},
                      // Hidden files and the folder's own names.
                      NameCase{".htaccess", "htaccess"},
                      NameCase{"...pdf", "pdf"},
                      NameCase{".", "download"},
                      NameCase{"..", "download"},
                      // Control characters, and the marks that reorder text on the screen.
                      NameCase{std::string("in\x01voice\x7f.pdf"), "invoice.pdf"},
                      NameCase{"two\nlines\t.txt", "two lines .txt"},
                      NameCase{"\u0085x\u009f.txt", "x.txt"},
                      NameCase{"invoice\u202Efdp.exe", "invoicefdp.exe"},
                      // Broken UTF-8.
                      NameCase{std::string("caf\xe9.txt"), "caf_.txt"},
                      NameCase{std::string("\xc0\xafx"), "__x"},
                      NameCase{std::string("\xed\xa0\x80.txt"), "___.txt"},
                      // Empty and blank.
                      NameCase{"", "download"},
                      NameCase{"   ", "download"},
                      NameCase{" spaced .pdf ", "spaced .pdf"},
                      NameCase{std::string("\x01\x02"), "download"},
                      // Too long: cut before the extension, between characters.
                      NameCase{long_stem + ".pdf", std::string(251, 'a') + ".pdf"},
                      NameCase{euros(100) + ".pdf", euros(83) + ".pdf"},
                      NameCase{euros(100), euros(85)},
                      NameCase{"a." + long_stem, "a." + std::string(253, 'a')},
                      NameCase{std::string(254, 'a') + " b", std::string(254, 'a')}),
    tovenmark::testing::PrintedCaseName());

TEST(CleanName, NeverExceedsTheLimitNorBreaksACharacter) {
    for (int length = 240; length < 270; ++length) {
        for (const std::string& extension : {std::string(), std::string(".pdf"), std::string(".tar.gz")}) {
            std::string name;
            while (name.size() < static_cast<std::size_t>(length)) name += "\u00e9";  // two bytes each
            const std::string cleaned = clean_download_name(name + extension);
            EXPECT_LE(cleaned.size(), shell::max_download_name_bytes);
            EXPECT_TRUE(cleaned.ends_with(extension)) << cleaned;
            EXPECT_EQ((cleaned.size() - extension.size()) % 2, 0u) << "a character was cut: " << cleaned;
            for (int n : {1, 12, 9999}) {
                const std::string numbered = numbered_download_name(cleaned, n);
                EXPECT_LE(numbered.size(), shell::max_download_name_bytes);
                EXPECT_TRUE(numbered.ends_with(" (" + std::to_string(n) + ")" + extension)) << numbered;
            }
        }
    }
}

struct NumberCase {
    std::string name;
    int n;
    std::string expected;
    friend void PrintTo(const NumberCase& row, std::ostream* out) { *out << row.name << ' ' << row.n; }
};

class NumberedName : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberedName, PutsTheNumberBeforeTheExtension) {
    EXPECT_EQ(numbered_download_name(GetParam().name, GetParam().n), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, NumberedName,
                         ::testing::Values(NumberCase{"invoice.pdf", 1, "invoice (1).pdf"},
                                           NumberCase{"invoice.pdf", 2, "invoice (2).pdf"},
                                           NumberCase{"notes", 1, "notes (1)"},
                                           NumberCase{"logs.tar.gz", 3, "logs (3).tar.gz"},
                                           NumberCase{"my.report.v2.docx", 1, "my.report.v2 (1).docx"},
                                           NumberCase{"tar.gz", 1, "tar (1).gz"},
                                           NumberCase{std::string(251, 'a') + ".pdf", 10,
                                                      std::string(246, 'a') + " (10).pdf"}),
    tovenmark::testing::PrintedCaseName());

// ---------------------------------------------------------------------------------------------
// The folder.

class DownloadFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "downloads-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path download(const std::string& bytes) {
        auto file = shell::create_download_file(folder_);
        EXPECT_TRUE(file) << file.error();
        std::ofstream(*file, std::ios::binary) << bytes;
        return *file;
    }
    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) found.push_back(entry.path().filename().string());
        std::ranges::sort(found);
        return found;
    }

    std::filesystem::path folder_;
};

TEST_F(DownloadFolder, TemporaryFilesAreHiddenAndDistinct) {
    auto first = shell::create_download_file(folder_);
    auto second = shell::create_download_file(folder_);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& file : {*first, *second}) {
        EXPECT_EQ(file.parent_path(), folder_);
        EXPECT_TRUE(file.filename().string().starts_with(".")) << file;
        // Room for a suffix that the engine adds while it writes.
        EXPECT_LE(file.filename().string().size(), 32u);
    }
    EXPECT_FALSE(shell::create_download_file(folder_ / "missing"));
}

TEST_F(DownloadFolder, ASecondDownloadOfANameGetsTheNextFreeNumber) {
    std::ofstream(folder_ / "invoice.pdf") << "earlier";
    std::ofstream(folder_ / "invoice (1).pdf") << "earlier too";
    std::ofstream(folder_ / "invoice (3).pdf") << "later gap";

    auto first = shell::move_download_into_place(download("new one"), folder_, "invoice.pdf");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, folder_ / "invoice (2).pdf");
    auto second = shell::move_download_into_place(download("newer"), folder_, "invoice.pdf");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, folder_ / "invoice (4).pdf");

    // Nothing was replaced and no temporary file is left.
    EXPECT_EQ(names(), (std::vector<std::string>{"invoice (1).pdf", "invoice (2).pdf", "invoice (3).pdf",
                                                 "invoice (4).pdf", "invoice.pdf"}));
    EXPECT_EQ(contents(folder_ / "invoice.pdf"), "earlier");
    EXPECT_EQ(contents(folder_ / "invoice (1).pdf"), "earlier too");
    EXPECT_EQ(contents(folder_ / "invoice (2).pdf"), "new one");
    EXPECT_EQ(contents(folder_ / "invoice (4).pdf"), "newer");
}

TEST_F(DownloadFolder, AFolderOrLinkOfTheNameIsLeftAlone) {
    TOVENMARK_SKIP_ON_WINDOWS("a symbolic link needs a privilege there (and Wine makes none)");
    std::filesystem::create_directory(folder_ / "report");
    std::filesystem::create_symlink("nowhere", folder_ / "report (1)");
    auto moved = shell::move_download_into_place(download("x"), folder_, "report");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, folder_ / "report (2)");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "report"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "report (1)"));
}

TEST_F(DownloadFolder, AFailedMoveLeavesTheTemporaryFileForTheCaller) {
    const auto temporary = download("bytes");
    auto moved = shell::move_download_into_place(temporary, folder_ / "missing", "a.txt");
    EXPECT_FALSE(moved);
    EXPECT_TRUE(std::filesystem::exists(temporary));
}

}  // namespace

namespace {

// Which saved files the download notice may open with their default program: none that would
// run what came with it.
struct RunsCodeCase {
    std::string name;
    std::string first_bytes;
    bool runs_code;
};

class RunsCode : public ::testing::TestWithParam<RunsCodeCase> {};

TEST_P(RunsCode, ByItsNameOrItsFirstBytes) {
    EXPECT_EQ(shell::download_runs_code(GetParam().name, GetParam().first_bytes), GetParam().runs_code);
}

INSTANTIATE_TEST_SUITE_P(Downloads, RunsCode, ::testing::Values(
    RunsCodeCase{"invoice.pdf", "%PDF-1.7", false},
    RunsCodeCase{"minutes.txt", "Minutes of", false},
    RunsCodeCase{"photo.JPG", "\xFF\xD8\xFF", false},
    RunsCodeCase{"logs.tar.gz", "\x1F\x8B", false},
    RunsCodeCase{"README", "plain text", false},
    RunsCodeCase{"outside-data.desktop", "[Desktop Entry]", true},
    RunsCodeCase{"tool.jar", "PK\x03\x04", true},
    RunsCodeCase{"setup.sh", "echo", true},
    RunsCodeCase{"Setup.EXE", "", true},
    RunsCodeCase{"install.py", "", true},
    RunsCodeCase{"package.deb", "!<arch>", true},
    RunsCodeCase{"app.AppImage", "", true},
    RunsCodeCase{"trailing.sh. ", "", true},
    // No telling extension, but a program or a script all the same.
    RunsCodeCase{"invoice", "\x7F" "ELF\x02\x01", true},
    RunsCodeCase{"report.pdf", "#!/bin/sh\nrm -rf ~", true},
    RunsCodeCase{"notes", "MZ\x90\x00", true}),
    [](const ::testing::TestParamInfo<RunsCodeCase>& info) { return "case_" + std::to_string(info.index); });

}  // namespace
