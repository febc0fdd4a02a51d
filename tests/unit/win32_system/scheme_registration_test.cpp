// The link schemes' registry keys on Windows (shell/win32/system/scheme_registration.h), read
// back with the registry API and with the system's reg tool. Each test registers a scheme of its
// own, which no program handles, and deletes its key afterwards.
#include <scheme_registration.h>

#include <shell/os/wide_text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "child.h"

namespace {

using namespace win32_system_test;
using shell::detail::from_wide;
using shell::detail::to_wide;

// A key's string values and the names of its subkeys, as the registry has them now.
struct KeyRead {
    // Tells a missing key from a key that is there but has no values or subkeys; both leave the
    // containers empty.
    bool exists = false;
    // Keyed by value name; the key's default value has the empty name.
    std::map<std::wstring, std::wstring> values;
    // The registry type of each entry in values, under the same name.
    std::map<std::wstring, DWORD> types;
    std::vector<std::wstring> subkeys;
};

// Reads one level only, so a caller checks deeper keys with a call for each path. A key that can't
// be opened comes back with exists false and empty containers.
KeyRead read_key(const std::wstring& path) {
    KeyRead read;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return read;
    read.exists = true;
    // A value name in the registry has at most 16383 characters, so this holds the longest one
    // with its NUL.
    wchar_t name[16384];
    BYTE data[65536];
    for (DWORD index = 0;; ++index) {
        // Both lengths go in as the room in the buffers and come out as what was written, so they
        // must be set again on each turn; otherwise a short entry would shrink the room for the
        // next. The name is counted in characters, the data in bytes.
        DWORD name_length = static_cast<DWORD>(std::size(name));
        DWORD data_size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &name_length, nullptr, &type, data, &data_size) != ERROR_SUCCESS) break;
        // The stored size is in bytes and normally includes the terminating NUL: "x" is 4 bytes,
        // so 2 characters, and 1 once the NUL is taken off below. Without that, no value would
        // equal the literals in the tests.
        std::wstring value(reinterpret_cast<const wchar_t*>(data), data_size / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        read.values[std::wstring(name, name_length)] = value;
        read.types[std::wstring(name, name_length)] = type;
    }
    for (DWORD index = 0;; ++index) {
        DWORD name_length = static_cast<DWORD>(std::size(name));
        if (RegEnumKeyExW(key, index, name, &name_length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        read.subkeys.emplace_back(name, name_length);
    }
    // The registry promises no order, so the names are sorted for comparison with fixed lists.
    // Upper case sorts first: "DefaultIcon" comes before "shell".
    std::ranges::sort(read.subkeys);
    RegCloseKey(key);
    return read;
}

// Creates the missing keys along the path too, so a test can write to shell\edit\command without
// making shell\edit first. The ASSERT leaves only this function; the calling test goes on.
void write_value(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the terminating NUL: "2" is (1 + 1) * 2 = 4 bytes.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Gives each test a configuration with one scheme and the path of that scheme's key. Tests call
// register_url_schemes with config_ and then compare the registry below root_ with the full
// expected tree.
class SchemeRegistration : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. Tests within one
        // process share the name, so each relies on the TearDown before it.
        scheme_ = "x-tovenmark-test-" + std::to_string(GetCurrentProcessId());
        // Classes below HKEY_CURRENT_USER belong to the user alone, so the tests need no
        // administrator rights.
        root_ = L"Software\\Classes\\" + to_wide(scheme_);
        config_.product_name = "Tovenmark";
        config_.deep_link_schemes = {scheme_};
    }
    // Runs after a failed ASSERT as well. The tree goes first because RegDeleteKeyW refuses a key
    // that still has subkeys. The results are ignored, since a test of refusals leaves no key to
    // delete.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()), RegDeleteKeyW(HKEY_CURRENT_USER, root_.c_str()); }

    // The whole registration, exactly: the values of every key and no other key or value.
    void expect_registered(const std::wstring& executable) {
        // The ASSERT ends the check early when the key is missing, as the lookups with at() below
        // would throw on an empty map.
        const KeyRead root = read_key(root_);
        ASSERT_TRUE(root.exists);
        // Whole maps are compared, so a leftover value such as EditFlags fails as surely as a
        // missing one. "URL Protocol" has no data, but its presence is what marks the class as a
        // URL scheme.
        EXPECT_EQ(root.values, (std::map<std::wstring, std::wstring>{{L"", L"URL:Tovenmark"}, {L"URL Protocol", L""}}));
        EXPECT_EQ(root.types.at(L""), static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(root.subkeys, (std::vector<std::wstring>{L"DefaultIcon", L"shell"}));
        const KeyRead icon = read_key(root_ + L"\\DefaultIcon");
        EXPECT_EQ(icon.values, (std::map<std::wstring, std::wstring>{{L"", L"\"" + executable + L"\",0"}}));
        EXPECT_TRUE(icon.subkeys.empty());
        const KeyRead shell = read_key(root_ + L"\\shell");
        // A default value here would name the verb to run instead of open, so a leftover "edit"
        // must be gone.
        EXPECT_TRUE(shell.values.empty());
        EXPECT_EQ(shell.subkeys, (std::vector<std::wstring>{L"open"}));
        const KeyRead open = read_key(root_ + L"\\shell\\open");
        EXPECT_TRUE(open.values.empty());
        EXPECT_EQ(open.subkeys, (std::vector<std::wstring>{L"command"}));
        const KeyRead command = read_key(root_ + L"\\shell\\open\\command");
        // The quotes around the path keep "C:\Program Files" in one piece, and those around %1
        // keep the link a single argument.
        EXPECT_EQ(command.values, (std::map<std::wstring, std::wstring>{{L"", L"\"" + executable + L"\" \"%1\""}}));
        EXPECT_EQ(command.types.at(L""), static_cast<DWORD>(REG_SZ));
        EXPECT_TRUE(command.subkeys.empty());
    }

    std::string scheme_;
    std::wstring root_;
    shell::AppConfig config_;
};

// The path has a space and characters outside ASCII, so it shows both the quoting and that the
// text reaches the registry without a loss.
TEST_F(SchemeRegistration, WritesTheKeysThatStartTheProgramForALink) {
    const std::wstring executable = L"C:\\Program Files\\T\u00f8venmark \u65e5\u672c\\tovenmark.exe";
    auto registered = shell::win32::register_url_schemes(config_, executable);
    ASSERT_TRUE(registered.has_value()) << registered.error();
    expect_registered(executable);
    // Again at the next start: the same keys, nothing doubled.
    ASSERT_TRUE(shell::win32::register_url_schemes(config_, executable).has_value());
    expect_registered(executable);
}

// Each leftover sits where a plain overwrite would miss it or where it would change what a link
// starts: extra values on three keys, a default verb, and the subkeys edit and ddeexec.
// expect_registered compares whole keys, so writing the new values over the old ones is not
// enough; the rest has to be removed.
TEST_F(SchemeRegistration, ReplacesWhatAnEarlierStartOrAnotherProgramLeft) {
    write_value(root_, L"", L"URL:Something else");
    write_value(root_, L"EditFlags", L"2");
    write_value(root_ + L"\\DefaultIcon", L"", L"C:\\old\\old.exe,3");
    write_value(root_ + L"\\shell", L"", L"edit");
    write_value(root_ + L"\\shell\\open", L"DelegateExecute", L"{00000000-0000-0000-0000-000000000000}");
    write_value(root_ + L"\\shell\\open\\command", L"", L"\"C:\\old\\old.exe\" %1");
    write_value(root_ + L"\\shell\\open\\command", L"Extra", L"x");
    write_value(root_ + L"\\shell\\edit\\command", L"", L"notepad.exe %1");
    write_value(root_ + L"\\shell\\open\\ddeexec", L"", L"[open(\"%1\")]");

    const std::wstring executable = L"C:\\Apps\\Tovenmark\\tovenmark.exe";
    // Key names in any case are one key; the program writes its schemes in lower case.
    config_.deep_link_schemes = {"X-Tovenmark-Test-" + std::to_string(GetCurrentProcessId())};
    auto registered = shell::win32::register_url_schemes(config_, executable);
    ASSERT_TRUE(registered.has_value()) << registered.error();
    // root_ still has the lower-case spelling, so this reads the key that the leftovers were
    // written to.
    expect_registered(executable);
}

TEST_F(SchemeRegistration, TheSystemsRegToolReadsTheKeys) {
    const std::wstring executable = L"C:\\Program Files\\Tovenmark\\tovenmark.exe";
    ASSERT_TRUE(shell::win32::register_url_schemes(config_, executable).has_value());
    auto reg = Child::start(L"reg.exe query " + command_word(L"HKEY_CURRENT_USER\\" + root_) + L" /s", true);
    ASSERT_TRUE(reg.has_value()) << "reg.exe can't be started";
    const std::string output = reg->output();
    EXPECT_EQ(reg->wait(), 0u) << output;
    // Parts of lines rather than whole lines, so the tool's indentation and type column don't
    // matter; nor does their order.
    const std::string expected[] = {
        "HKEY_CURRENT_USER\\Software\\Classes\\" + scheme_,
        "URL:Tovenmark",
        "URL Protocol",
        "HKEY_CURRENT_USER\\Software\\Classes\\" + scheme_ + "\\DefaultIcon",
        "\"C:\\Program Files\\Tovenmark\\tovenmark.exe\",0",
        "HKEY_CURRENT_USER\\Software\\Classes\\" + scheme_ + "\\shell\\open\\command",
        "\"C:\\Program Files\\Tovenmark\\tovenmark.exe\" \"%1\"",
    };
    for (const std::string& line : expected) {
        EXPECT_NE(output.find(line), std::string::npos) << "reg query lacks " << line << " in:\n" << output;
    }
}

// The bad schemes cover an empty name, a first character that is no letter, characters that don't
// belong in a scheme, too great a length, and names that must not be taken over. "HTTPS" shows
// that the last group is matched in any case.
TEST_F(SchemeRegistration, RefusesBadSchemesAndPathsBeforeWritingAnything) {
    const std::string bad_schemes[] = {
        "", "1abc", "-abc", "a b", "a\\b", "a/b", "ab:", "a%62", "caf\xC3\xA9", std::string(65, 'a'),
        "http", "HTTPS", "file", "mailto", "javascript",
    };
    for (const std::string& bad : bad_schemes) {
        EXPECT_FALSE(shell::win32::check_registrable_scheme(bad).has_value()) << bad;
        // The good scheme comes first on purpose: code that checked and wrote one scheme at a time
        // would have created root_ before it reached the bad one.
        config_.deep_link_schemes = {scheme_, bad};
        auto registered = shell::win32::register_url_schemes(config_, L"C:\\Apps\\tovenmark.exe");
        ASSERT_FALSE(registered.has_value()) << bad;
        EXPECT_FALSE(registered.error().empty());
        EXPECT_FALSE(read_key(root_).exists) << bad << ": the good scheme was written before the bad one was seen";
    }
    // Digits and the signs - . + are accepted after the first letter, and a single letter is
    // enough.
    for (const char* good : {"tovenmark", "x-y.z+w", "a1", "A"}) {
        EXPECT_TRUE(shell::win32::check_registrable_scheme(good).has_value()) << good;
    }

    // With only the good scheme left, a refusal below can come only from the path.
    config_.deep_link_schemes = {scheme_};
    // One path is not absolute, two contain a quote, which would end the quoted path in the
    // command early, and one contains a line break.
    const std::wstring bad_paths[] = {L"tovenmark.exe", L"C:\\a\"b\\tovenmark.exe", L"C:\\a\nb\\tovenmark.exe",
                                      L"\\\\?\\relative\"quote"};
    for (const std::wstring& path : bad_paths) {
        auto registered = shell::win32::register_url_schemes(config_, path);
        EXPECT_FALSE(registered.has_value()) << from_wide(path);
        EXPECT_FALSE(read_key(root_).exists) << from_wide(path);
    }
}

}  // namespace
