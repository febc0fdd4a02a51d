#include "scheme_registration.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <shell/os/wide_text.h>

#include <shell/os/error_text.h>

namespace shell::win32 {

namespace {

using detail::from_wide;
using detail::to_wide;
using detail::windows_error_text;

constexpr std::size_t max_scheme_length = 64;

// Schemes whose handler is the browser's or the system's: registering the program for one would
// take every such link from its owner.
constexpr std::array<std::string_view, 11> reserved_schemes{
    "http", "https", "file", "ftp", "ws", "wss", "mailto", "javascript", "data", "blob", "about",
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

// Registry names compare without regard to case.
bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();  // the default value
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool among(const std::vector<std::wstring>& names, std::wstring_view name) {
    return std::ranges::any_of(names, [&](const std::wstring& kept) { return same_name(kept, name); });
}

// One key of a scheme's registration: its string values (the empty name is the default value),
// and the only subkeys it keeps.
struct KeyContents {
    std::wstring path;  // below HKEY_CURRENT_USER
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::vector<std::wstring> subkeys;
};

Error key_error(std::string_view what, const std::wstring& path, LSTATUS status) {
    return "can't " + std::string(what) + " the registry key HKEY_CURRENT_USER\\" + from_wide(path) + ": " +
           windows_error_text(static_cast<unsigned long>(status));
}

class Key {
public:
    explicit Key(HKEY key) : key_(key) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { RegCloseKey(key_); }
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

// Writes the key's values, then deletes every other value and every subkey it does not keep.
Result<void> write_key(const KeyContents& contents) {
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, contents.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | KEY_WRITE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(key_error("create", contents.path, status));
    Key key(handle);

    for (const auto& [name, value] : contents.values) {
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
        if (status != ERROR_SUCCESS) return std::unexpected(key_error("write", contents.path, status));
    }

    // Names are collected first: deleting while enumerating would skip entries.
    std::vector<std::wstring> stale_values;
    std::vector<wchar_t> name(16384);  // the longest value name the registry allows, and its end
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        status = RegEnumValueW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return std::unexpected(key_error("read", contents.path, status));
        const std::wstring_view found(name.data(), length);
        const bool ours = std::ranges::any_of(contents.values, [&](const auto& value) { return same_name(value.first, found); });
        if (!ours) stale_values.emplace_back(found);
    }
    for (const std::wstring& stale : stale_values) {
        status = RegDeleteValueW(key.get(), stale.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return std::unexpected(key_error("clean up", contents.path, status));
        }
    }

    std::vector<std::wstring> stale_keys;
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        status = RegEnumKeyExW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return std::unexpected(key_error("read", contents.path, status));
        const std::wstring_view found(name.data(), length);
        if (!among(contents.subkeys, found)) stale_keys.emplace_back(found);
    }
    for (const std::wstring& stale : stale_keys) {
        status = RegDeleteTreeW(key.get(), stale.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return std::unexpected(key_error("clean up", contents.path + L"\\" + stale, status));
        }
    }
    return {};
}

}  // namespace

Result<void> check_registrable_scheme(std::string_view scheme) {
    const std::string quoted = "\"" + std::string(scheme) + "\"";
    if (scheme.empty()) return std::unexpected("an empty text is not a link scheme");
    if (scheme.size() > max_scheme_length) {
        return std::unexpected("the link scheme " + quoted + " is longer than " + std::to_string(max_scheme_length) +
                               " characters");
    }
    if (!is_letter(scheme.front())) return std::unexpected(quoted + " is not a link scheme: it must start with a letter");
    for (char c : scheme) {
        if (!is_letter(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return std::unexpected(quoted + " is not a link scheme: only letters, digits, \"+\", \"-\" and \".\" may follow its first letter");
        }
    }
    const std::string name = lowercase(scheme);
    if (std::ranges::find(reserved_schemes, name) != reserved_schemes.end()) {
        return std::unexpected("the link scheme " + quoted + " belongs to the browser or the system; the program does not take it over");
    }
    return {};
}

Result<std::wstring> scheme_open_command(const std::filesystem::path& executable) {
    const std::wstring path = executable.wstring();
    const std::string shown = "\"" + from_wide(path) + "\"";
    if (!executable.is_absolute()) return std::unexpected("the program's path " + shown + " is not absolute");
    if (std::ranges::any_of(path, [](wchar_t c) { return c == L'"' || c < 0x20 || c == 0x7F; })) {
        return std::unexpected("the program's path " + shown + " holds a quote or a control character");
    }
    return L"\"" + path + L"\" \"%1\"";
}

Result<void> register_url_schemes(const AppConfig& config, const std::filesystem::path& executable) {
    for (const std::string& scheme : config.deep_link_schemes) {
        if (auto valid = check_registrable_scheme(scheme); !valid) return valid;
    }
    auto command = scheme_open_command(executable);
    if (!command) return std::unexpected(command.error());
    const std::wstring icon = L"\"" + executable.wstring() + L"\",0";
    const std::wstring description = L"URL:" + to_wide(config.product_name);

    for (const std::string& scheme : config.deep_link_schemes) {
        const std::wstring root = L"Software\\Classes\\" + to_wide(lowercase(scheme));
        // Parents before children, so that each key exists before what it keeps is written.
        const std::array<KeyContents, 5> keys{{
            {root, {{L"", description}, {L"URL Protocol", L""}}, {L"DefaultIcon", L"shell"}},
            {root + L"\\DefaultIcon", {{L"", icon}}, {}},
            {root + L"\\shell", {}, {L"open"}},
            {root + L"\\shell\\open", {}, {L"command"}},
            {root + L"\\shell\\open\\command", {{L"", *command}}, {}},
        }};
        for (const KeyContents& key : keys) {
            if (auto written = write_key(key); !written) return written;
        }
    }
    return {};
}

}  // namespace shell::win32
