// What the system a test runs on lacks, for the tests that need it: they skip, saying so by
// name, and the rest run. On Linux nothing is missing. The Windows build's tests run under Wine
// too, which has no ICU (Windows ships it as icu.dll since Windows 10 version 1903) and makes no
// symbolic links.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tovenmark::testing {

// Whether the URL library has ICU, which it takes IDNA (non-ASCII domains) and the identifier
// properties of non-ASCII pattern names from.
inline bool system_has_icu() {
#ifdef _WIN32
    static const bool present = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
    return present;
#else
    return true;
#endif
}

// Whether a text reaches ICU when it is parsed as a URL or a URL pattern: it has a non-ASCII
// byte, also a percent-encoded one (a host is decoded first).
inline bool needs_icu(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80 || c == '%') return true;
    }
    return false;
}

// Whether a case of a table, with these texts, is left out here: it needs ICU, which the system
// lacks. (Tables of URLs skip only those cases, and the rest run.)
inline bool left_out_without_icu(std::initializer_list<std::string_view> texts) {
    if (system_has_icu()) return false;
    for (std::string_view text : texts) {
        if (needs_icu(text)) return true;
    }
    return false;
}

inline constexpr bool running_on_windows =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace tovenmark::testing

// In a test body: skips the test where the system has no ICU.
#define TOVENMARK_SKIP_WITHOUT_ICU()                                                                          \
    if (!::tovenmark::testing::system_has_icu())                                                              \
    GTEST_SKIP() << "this system has no ICU (icu.dll), which non-ASCII hosts and pattern names need"

// In a test body: skips a test of POSIX behaviour on Windows, saying why.
#define TOVENMARK_SKIP_ON_WINDOWS(why)                                                                        \
    if (::tovenmark::testing::running_on_windows) GTEST_SKIP() << "not on Windows: " << why
