// IPv4 addresses: the parser, which reads the forms "127.1" and "0x7F.0.0.1" too, and the
// dotted-decimal serializer.
#include "ipv4.h"
#include "percent_encoding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::url::detail {
namespace {

// URL Standard, ipv4-number-parser
// Returns the number, saturated above 2^32 (every such value fails the IPv4 parser the same way).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // 1. If input is the empty string, then return failure.
    if (input.empty()) return std::nullopt;
    // 2. Let R be 10.
    unsigned radix = 10;
    // 3. If input contains at least two code points and the first two code points are "0x" or "0X":
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        // 4. Otherwise, if input contains at least two code points and the first code point is U+0030 (0):
        input.remove_prefix(1);
        radix = 8;
    }
    // 5. If input is the empty string, then return (0, true).
    if (input.empty()) return 0;
    // 6. If input contains a code point that is not a radix-R digit, then return failure.
    // 7. Let output be the mathematical integer value that is represented by input in radix-R notation.
    std::uint64_t output = 0;
    constexpr std::uint64_t saturated = std::uint64_t{1} << 33;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = (c | 0x20) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= radix) return std::nullopt;
        output = output * radix + digit;
        if (output > saturated) output = saturated;
    }
    // 8. Return (output, validationError).
    return output;
}

}  // namespace

// URL Standard, ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    // 2. If the last item in parts is the empty string, then: if parts's size is 1, return false;
    //    remove the last item from parts.
    if (input.empty()) return false;
    if (input.back() == '.') input.remove_suffix(1);
    // 3. Let last be the last item in parts.
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // (Both checks below need last to start with an ASCII digit; most domains end in a label
    // that does not, and fail here at once.)
    if (last.empty() || !is_ascii_digit(static_cast<unsigned char>(last[0]))) return false;
    // 4. If last is non-empty and contains only ASCII digits, then return true.
    {
        bool digits = true;
        for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
        if (digits) return true;
    }
    // 5. If parsing last as an IPv4 number does not return failure, then return true.
    if (parse_ipv4_number(last)) return true;
    // 6. Return false.
    return false;
}

// URL Standard, concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    // 2. If the last item in parts is the empty string: (validation error) if parts's size is
    //    greater than 1, then remove the last item from parts.
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part =
            input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // 3. If parts's size is greater than 4, then return failure.
        if (count == 4) return std::nullopt;
        // 5. For each part of parts: parse it as an IPv4 number; failure -> failure.
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // 7. If any but the last item in numbers is greater than 255, then return failure.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size), failure.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return std::nullopt;
    // 9. Let ipv4 be the last item in numbers.
    std::uint64_t ipv4 = numbers[count - 1];
    // 10-11. For each n of numbers except the last: ipv4 += n × 256^(3 − counter).
    for (std::size_t counter = 0; counter + 1 < count; ++counter) {
        ipv4 += numbers[counter] << (8 * (3 - counter));
    }
    // 12. Return ipv4.
    return static_cast<std::uint32_t>(ipv4);
}

// URL Standard, concept-ipv4-serializer
void serialize_ipv4(std::uint32_t address, std::string& out) {
    // 1-3. For each n in 1 to 4: prepend n % 256; unless n is 4, prepend "."; n = floor(n / 256).
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
}

}  // namespace shell::url::detail
