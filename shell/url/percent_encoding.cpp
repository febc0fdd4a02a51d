// Percent-encode sets, percent-encoding and -decoding, and the form-urlencoded byte serializer.
#include "percent_encoding.h"

#include <shell/url.h>

#include <cstring>

namespace shell::url {
namespace detail {
namespace {

constexpr std::array<std::uint8_t, 256> make_encode_sets() {
    std::array<std::uint8_t, 256> table{};
    auto add = [&table](std::string_view bytes, std::uint8_t sets) {
        for (char c : bytes) table[static_cast<unsigned char>(c)] |= sets;
    };
    // URL Standard, c0-control-percent-encode-set
    constexpr std::uint8_t all = 0xff;
    for (int c = 0; c < 0x20; ++c) table[c] |= all;
    for (int c = 0x7f; c < 0x100; ++c) table[c] |= all;
    // URL Standard, fragment-percent-encode-set
    add(" \"<>`", kFragmentSet);
    // URL Standard, query-percent-encode-set and everything built on it
    constexpr std::uint8_t from_query =
        kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet | kFormUrlencodedSet;
    add(" \"#<>", from_query);
    // URL Standard, special-query-percent-encode-set
    add("'", kSpecialQuerySet);
    // URL Standard, path-percent-encode-set
    constexpr std::uint8_t from_path = kPathSet | kUserinfoSet | kComponentSet | kFormUrlencodedSet;
    add("?^`{}", from_path);
    // URL Standard, userinfo-percent-encode-set
    constexpr std::uint8_t from_userinfo = kUserinfoSet | kComponentSet | kFormUrlencodedSet;
    add("/:;=@[\\]^|", from_userinfo);
    // URL Standard, component-percent-encode-set
    add("$%&+,", kComponentSet | kFormUrlencodedSet);
    // URL Standard, application-x-www-form-urlencoded-percent-encode-set
    add("!'()~", kFormUrlencodedSet);
    return table;
}

constexpr std::array<std::uint16_t, 256> make_char_classes(const std::array<std::uint8_t, 256>& encode_sets) {
    std::array<std::uint16_t, 256> table{};
    auto add = [&table](std::string_view bytes, std::uint16_t classes) {
        for (char c : bytes) table[static_cast<unsigned char>(c)] |= classes;
    };
    add("\t\n\r", kTabOrNewlineClass);
    for (int c = 0x80; c < 0x100; ++c) table[c] |= kNonAsciiClass;
    add("/?#", kAuthorityEndClass);
    add("\\", kBackslashClass);
    add(":", kColonClass);
    add("[]", kBracketClass);
    add("@", kAtClass);
    // Forbidden host code points, C0 controls, '%' and U+007F.
    for (int c = 0; c < 0x20; ++c) table[c] |= kForbiddenDomainClass;
    add(std::string_view(" #/:<>?@[\\]^|%\x7F"), kForbiddenDomainClass);
    for (int c = 0; c < 0x100; ++c) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) table[c] |= kSchemeClass;
        if (encode_sets[c] & kPathSet) table[c] |= kPathSpecialClass;
    }
    add("+-.", kSchemeClass);
    add("/?#\\", kPathSpecialClass);
    return table;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
    const char encoded[3] = {'%', kUpperHex[byte >> 4], kUpperHex[byte & 0xf]};
    out.append(encoded, 3);
}

constexpr std::array<std::uint8_t, 256> kEncodeSetTable = make_encode_sets();

}  // namespace

const std::array<std::uint8_t, 256> kEncodeSets = kEncodeSetTable;
const std::array<std::uint16_t, 256> kCharClasses = make_char_classes(kEncodeSetTable);

InputScan scan_input(std::string_view input) {
    // Eight bytes at a time: a high bit marks a non-ASCII byte, and a byte below 0x0E (found with
    // the "has a byte less than n" word trick) may be a tab or newline, checked byte by byte.
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    constexpr std::uint64_t below_0e = 0x0E0E0E0E0E0E0E0Eull;
    std::uint64_t non_ascii = 0;
    bool maybe_tab_or_newline = false;
    std::size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, input.data() + i, 8);
        non_ascii |= word & high_bits;
        maybe_tab_or_newline |= ((word - below_0e) & ~word & high_bits) != 0;
    }
    InputScan scan;
    scan.non_ascii = non_ascii != 0;
    std::uint16_t classes = 0;
    for (; i < input.size(); ++i) classes |= char_class(static_cast<unsigned char>(input[i]));
    if (maybe_tab_or_newline) {
        for (char c : input) classes |= char_class(static_cast<unsigned char>(c));
    }
    scan.non_ascii = scan.non_ascii || (classes & kNonAsciiClass);
    scan.tab_or_newline = classes & kTabOrNewlineClass;
    return scan;
}

std::string_view remove_tab_or_newline(std::string_view input, std::string& storage) {
    storage.reserve(input.size());
    for (char ch : input) {
        if (!(char_class(static_cast<unsigned char>(ch)) & kTabOrNewlineClass)) storage += ch;
    }
    return storage;
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
    const char* run = input.data();
    const char* const end = input.data() + input.size();
    for (const char* p = run; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (!in_encode_set(byte, set)) continue;
        out.append(run, static_cast<std::size_t>(p - run));
        append_percent_encoded_byte(out, byte);
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

std::string percent_decode(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (byte == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            output.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            output.push_back(static_cast<char>(byte));
        }
    }
    return output;
}

}  // namespace detail

// URL Standard, concept-urlencoded-byte-serializer
std::string form_urlencode(std::string_view bytes) {
    std::string output;
    output.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            output.push_back('+');
        } else if (byte == '*' || byte == '-' || byte == '.' || byte == '_' || detail::is_ascii_alphanumeric(byte)) {
            output.push_back(c);
        } else {
            detail::append_percent_encoded_byte(output, byte);
        }
    }
    return output;
}

}  // namespace shell::url
