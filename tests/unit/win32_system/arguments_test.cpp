// The process's own arguments on Windows (shell/os/arguments.h), read from the system's
// UTF-16 command line as a start by the system for a link gives them, and the program's own path
// (shell/util/paths.h), which the link schemes' keys name; the user's folders, which are the
// known folders whatever the environment says.
#include <shell/os/arguments.h>
#include <shell/os/wide_text.h>
#include <shell/util/paths.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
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

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) folder = path;
    CoTaskMemFree(path);
    return folder;
}

// A program started with APPDATA and LOCALAPPDATA elsewhere (by a tool, a script, a parent that
// set them for its children) still keeps its settings and its web data where the installer, the
// uninstaller and the system look: in the known folders.
TEST(UserFolders, AreTheKnownFoldersWhateverAppdataAndLocalappdataSay) {
    const std::filesystem::path roaming = known_folder(FOLDERID_RoamingAppData);
    const std::filesystem::path local = known_folder(FOLDERID_LocalAppData);
    ASSERT_FALSE(roaming.empty());
    ASSERT_FALSE(local.empty());
    const std::filesystem::path elsewhere = std::filesystem::temp_directory_path() / to_wide_name(unique_name("elsewhere"));
    for (const auto& [name, value] : {std::pair{L"APPDATA", elsewhere / L"roaming"}, {L"LOCALAPPDATA", elsewhere / L"local"}}) {
        ASSERT_EQ(_wputenv_s(name, value.c_str()), 0);
    }
    const auto config = shell::user_config_dir();
    const auto local_data = shell::user_local_data_dir();
    _wputenv_s(L"APPDATA", roaming.c_str());
    _wputenv_s(L"LOCALAPPDATA", local.c_str());
    ASSERT_TRUE(config.has_value());
    ASSERT_TRUE(local_data.has_value());
    EXPECT_EQ(*config, roaming);
    EXPECT_EQ(*local_data, local);
}

}  // namespace
