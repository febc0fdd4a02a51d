// Reading UTF-8: one decoder for the URL library, the download names and the program's text
// checks. Where callers disagree on what an ill-formed sequence means, the policy says which
// reading they get.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

enum class Policy {
    // Encoding Standard, 4.3 "UTF-8 decoder": only well-formed sequences decode (no overlong
    // forms, no surrogates, nothing past U+10FFFF); each maximal ill-formed subsequence reads as
    // one U+FFFD.
    standard,
    // By bit pattern: the lead byte's high bits give the length (0b110xxxxx two, 0b1110xxxx
    // three, 0b1111xxxx four) and every continuation byte must be 0b10xxxxxx; the value bits are
    // taken as they are, so overlong forms, surrogates and values past U+10FFFF decode. Anything
    // else (a stray continuation byte, a cut-off or broken sequence) reads as one byte of U+FFFD.
    lenient,
    // By the lead byte alone: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else four;
    // the continuation bytes are not looked at. Only a sequence cut off by the end reads as one
    // byte of U+FFFD.
    unchecked,
};

struct Decoded {
    char32_t code_point;  // U+FFFD for an ill-formed sequence
    std::size_t length;   // bytes read, at least 1
    bool well_formed;     // false when the bytes read were replaced by U+FFFD
};

// Decodes the code point that starts at bytes[at]; at must be less than bytes.size().
Decoded decode(std::string_view bytes, std::size_t at, Policy policy = Policy::standard);

// Whether every byte belongs to a well-formed sequence (Policy::standard).
bool is_valid(std::string_view bytes);

// The longest start of the bytes that is at most limit bytes long and doesn't end inside a
// sequence: a cut that would leave a continuation byte (0b10xxxxxx) after it goes back to that
// sequence's first byte. On well-formed UTF-8 the cut falls between two characters.
std::string_view truncate(std::string_view bytes, std::size_t limit);

// The bytes with every maximal ill-formed subsequence replaced by U+FFFD, as decoding them to
// code points and encoding those again would give (Policy::standard).
std::string replace_invalid(std::string_view bytes);

}  // namespace shell::utf8
