// Percent-encode sets, the byte classes the parser scans by, ASCII helpers, percent-encoding
// and -decoding (URL Standard, 1.3 "Percent-encoded bytes").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::url::detail {

// Each percent-encode set is one bit of the table.
enum EncodeSet : std::uint8_t {
    kC0ControlSet = 1u << 0,
    kFragmentSet = 1u << 1,
    kQuerySet = 1u << 2,
    kSpecialQuerySet = 1u << 3,
    kPathSet = 1u << 4,
    kUserinfoSet = 1u << 5,
    kComponentSet = 1u << 6,
    kFormUrlencodedSet = 1u << 7,
};

extern const std::array<std::uint8_t, 256> kEncodeSets;

inline bool in_encode_set(unsigned char byte, EncodeSet set) { return (kEncodeSets[byte] & set) != 0; }

// Classes of bytes that the parser's scanning loops stop at, one bit each, so that each loop
// looks a byte up once.
enum CharClass : std::uint16_t {
    kTabOrNewlineClass = 1u << 0,  // U+0009, U+000A, U+000D
    kNonAsciiClass = 1u << 1,      // a byte of a non-ASCII code point
    kAuthorityEndClass = 1u << 2,  // '/', '?', '#'
    kBackslashClass = 1u << 3,     // '\\'
    kColonClass = 1u << 4,         // ':'
    kBracketClass = 1u << 5,       // '[', ']'
    kAtClass = 1u << 6,            // '@'
    // URL Standard, forbidden-domain-code-point (ASCII ones)
    kForbiddenDomainClass = 1u << 7,
    // URL Standard, scheme-state: ASCII alphanumeric, '+', '-', '.'
    kSchemeClass = 1u << 8,
    // A byte the path state does more with than copy: '/', '?', '#', '\\' or a byte of the
    // path percent-encode set.
    kPathSpecialClass = 1u << 9,
};

extern const std::array<std::uint16_t, 256> kCharClasses;

inline std::uint16_t char_class(unsigned char byte) { return kCharClasses[byte]; }

// Whether the bytes hold an ASCII tab or newline, and whether they hold a non-ASCII byte.
struct InputScan {
    bool tab_or_newline = false;
    bool non_ascii = false;
};
InputScan scan_input(std::string_view input);

// The input without its ASCII tabs and newlines, kept in storage.
std::string_view remove_tab_or_newline(std::string_view input, std::string& storage);

inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
inline bool is_ascii_alphanumeric(unsigned char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(unsigned char c) {
    return is_ascii_digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6;
}
inline char ascii_lowercase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
inline int hex_value(unsigned char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// URL Standard, string-utf-8-percent-encode
// The input is UTF-8, so encoding each byte is encoding each code point.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);

// URL Standard, percent-decode
std::string percent_decode(std::string_view input);

}  // namespace shell::url::detail
