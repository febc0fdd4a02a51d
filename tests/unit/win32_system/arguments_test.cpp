// The process's own arguments on Windows (shell/detail/arguments.h), read from the system's
// UTF-16 command line as a start by the system for a link gives them, and the program's own path
// (shell/util/paths.h), which the link schemes' keys name.
#include <shell/detail/arguments.h>
#include <shell/detail/wide_text.h>
#include <shell/util/paths.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "child.h"

namespace {

using namespace win32_system_test;

std::wstring to_wide_name(const std::string& name) { return shell::detail::to_wide(name); }

TEST(ProcessArguments, AreTheCommandLinesWordsInUtf8) {
    const std::filesystem::path output = std::filesystem::temp_directory_path() / (unique_name("arguments") + ".json");
    const std::wstring helper = helper_program().wstring();
    // Each word as written on the command line, and as the program must get it.
    const struct {
        std::wstring written;
        std::string argument;
    } words[] = {
        {L"tovenmark://open/caf\u00e9?q=\u65e5\u672c", "tovenmark://open/caf\xC3\xA9?q=\xE6\x97\xA5\xE6\x9C\xAC"},
        {L"\"with space\"", "with space"},
        {L"\"\"", ""},
        {L"\"say \\\"hi\\\"\"", "say \"hi\""},
        {L"\"C:\\dir\\\\\"", "C:\\dir\\"},
        {L"C:\\a\\b", "C:\\a\\b"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    std::wstring command_line = command_word(helper) + L" arguments " + command_word(output.wstring());
    std::vector<std::string> expected = {shell::detail::from_wide(helper), "arguments",
                                         shell::detail::from_wide(output.wstring())};
    for (const auto& word : words) {
        command_line += L" " + word.written;
        expected.push_back(word.argument);
    }
    auto child = Child::start(command_line);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait(), 0u);
    std::ifstream in(output, std::ios::binary);
    const auto written = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    in.close();
    std::filesystem::remove(output);
    ASSERT_TRUE(written.is_array()) << "the helper wrote no list";
    EXPECT_EQ(written.get<std::vector<std::string>>(), expected);
}

nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
}

TEST(ExecutablePath, IsTheProgramsOwnFileAlsoInAFolderOutsideTheCodePage) {
    const auto own = shell::executable_path();
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(own->is_absolute());
    EXPECT_TRUE(std::filesystem::equivalent(*own, test_program_folder() / L"test_win32_system.exe"));

    // A copy of the helper in a folder whose name no ANSI code page holds.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (to_wide_name(unique_name("exe")) + L" T\u00f8venmark \u65e5\u672c \U0001F600");
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / L"tovenmark.exe";
    std::filesystem::copy_file(helper_program(), copy);
    const std::filesystem::path output = folder / L"path.json";
    auto child = Child::start(command_word(copy.wstring()) + L" executable " + command_word(output.wstring()));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait(), 0u);
    const auto written = read_json(output);
    child.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ASSERT_TRUE(written.is_string()) << written.dump();
    EXPECT_EQ(written.get<std::string>(), shell::detail::from_wide(copy.wstring()));
}

}  // namespace
