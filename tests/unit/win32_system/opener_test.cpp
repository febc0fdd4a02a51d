// Opening addresses with the system's shell on Windows (shell/win32/system/opener.h). No test
// opens anything: they check what is refused before the system is asked, what the system is
// given, and the sentences of its failures.
#include <opener.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <shell/os/error_text.h>

namespace {

// Both functions run on every row: shell_open_target must refuse the address, and open_with_shell
// must refuse it with the same text. The first seven rows have a scheme outside http, https and
// mailto, or a drive letter that reads as one ("C:"). The last three have no scheme at all and get
// the other sentence.
TEST(Opener, OpensOnlyWebAndMailAddresses) {
    const struct {
        const char* address;
        const char* error;  // a part of the error's text
    } refused[] = {
        {"file:///C:/Windows/System32/calc.exe", "only http, https and mailto addresses"},
        {"javascript:alert(1)", "only http, https and mailto addresses"},
        {"tovenmark://open/x", "only http, https and mailto addresses"},
        {"ftp://example.com/", "only http, https and mailto addresses"},
        {"ms-settings:privacy", "only http, https and mailto addresses"},
        {"C:\\Windows\\System32\\calc.exe", "only http, https and mailto addresses"},
        {"data:text/html,<script>x</script>", "only http, https and mailto addresses"},
        {"calc.exe", "is not an address"},
        {"\\\\server\\share\\file.exe", "is not an address"},
        {"", "is not an address"},
    };
    for (const auto& c : refused) {
        auto target = shell::win32::shell_open_target(c.address);
        ASSERT_FALSE(target.has_value()) << c.address;
        // A search rather than a comparison, because the table holds only a part of the text and
        // the error may say more around it.
        EXPECT_NE(target.error().find(c.error), std::string::npos) << c.address << ": " << target.error();
        // The same refusal, before the system is asked anything.
        auto opened = shell::win32::open_with_shell(c.address);
        ASSERT_FALSE(opened.has_value()) << c.address;
        EXPECT_EQ(opened.error(), target.error());
    }
}

// The target column is the exact text for the system. Spaces and quotes come out percent-encoded,
// since either could end an argument in the command line of the program that gets the address: a
// b?q="x" becomes a%20b?q=%22x%22. Tabs and line breaks are dropped, so "/\tx\ny" becomes "/xy",
// and the two UTF-8 bytes of é become %C3%A9.
TEST(Opener, GivesTheSystemTheParsedAddressWithNothingThatEndsAnArgument) {
    const struct {
        const char* address;
        const char* target;
    } cases[] = {
        {"https://example.com/a b?q=\"x\"#y z", "https://example.com/a%20b?q=%22x%22#y%20z"},
        {"HTTP://Example.COM", "http://example.com/"},
        {"mailto:\"a b\"@example.com?subject=hi there", "mailto:%22a%20b%22@example.com?subject=hi%20there"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"https://example.com/\tx\ny", "https://example.com/xy"},
        {"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9"},
    };
    for (const auto& c : cases) {
        auto target = shell::win32::shell_open_target(c.address);
        ASSERT_TRUE(target.has_value()) << c.address << ": " << target.error();
        EXPECT_EQ(*target, c.target) << c.address;
    }
}

// ShellExecuteW reports success with a value above 32, so every code here lies in the failure
// range. Some have a sentence of their own, two borrow the system's error text, and 17 stands for
// the codes without either, where the number itself must appear.
TEST(Opener, SaysWhyTheSystemCouldNotOpen) {
    const struct {
        std::intptr_t code;
        std::string text;
    } cases[] = {
        {0, "the system is out of memory or resources"},
        {SE_ERR_OOM, "the system is out of memory or resources"},
        {SE_ERR_NOASSOC, "no program is set up to open addresses of this kind"},
        {SE_ERR_ASSOCINCOMPLETE, "the program set up for addresses of this kind is not set up completely"},
        {SE_ERR_DDETIMEOUT, "the program set up for addresses of this kind did not take the address"},
        {SE_ERR_DLLNOTFOUND, "a library that opening the address needs is missing"},
        {SE_ERR_SHARE, "a file that opening the address needs is in use"},
        {ERROR_FILE_NOT_FOUND, shell::detail::windows_error_text(ERROR_FILE_NOT_FOUND)},
        {SE_ERR_ACCESSDENIED, shell::detail::windows_error_text(ERROR_ACCESS_DENIED)},
        {17, "the system could not open it (error 17)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::win32::shell_execute_error_text(c.code), c.text) << c.code;
    }
    // The row for this code compares two results of the same lookup and would pass even if both
    // were a bare number, so this checks that a real text was found.
    EXPECT_NE(shell::win32::shell_execute_error_text(ERROR_FILE_NOT_FOUND), "Error 2") << "the system has a text for it";
}

}  // namespace
