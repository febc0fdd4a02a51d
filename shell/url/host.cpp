// Host parsing and serialisation: domains (IDNA through ICU), IPv4, IPv6 and opaque hosts.
#include "host.h"
#include "percent_encoding.h"

#include <shell/url.h>

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::url::detail {
namespace {

// A set of bytes as a 256-bit table.
class ByteSet {
public:
    constexpr explicit ByteSet(std::string_view bytes) {
        for (char c : bytes) add(static_cast<unsigned char>(c));
    }
    constexpr bool contains(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1u; }

private:
    constexpr void add(unsigned char c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
    std::array<std::uint64_t, 4> bits_{};
};

// URL Standard, forbidden-host-code-point
constexpr ByteSet forbidden_host_code_points(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));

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

// URL Standard, concept-ipv4-serializer
void serialize_ipv4(std::uint32_t address, std::string& out) {
    // 1-3. For each n in 1 to 4: prepend n % 256; unless n is 4, prepend "."; n = floor(n / 256).
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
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

// URL Standard, concept-ipv6-parser
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    // 1. Let address be a new IPv6 address whose IPv6 pieces are all 0.
    std::array<std::uint16_t, 8> address{};
    // 2. Let pieceIndex be 0.
    std::size_t piece_index = 0;
    // 3. Let compress be null.
    std::optional<std::size_t> compress;
    // 4. Let pointer be a pointer for input.
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };
    // 5. If c is U+003A (:), then:
    if (at(pointer) == ':') {
        // 1. If remaining does not start with U+003A (:), validation error, return failure.
        if (at(pointer + 1) != ':') return std::nullopt;
        // 2. Increase pointer by 2.
        pointer += 2;
        // 3. Increase pieceIndex by 1 and then set compress to pieceIndex.
        ++piece_index;
        compress = piece_index;
    }
    // 6. While c is not the EOF code point:
    while (at(pointer) != -1) {
        // 1. If pieceIndex is 8, validation error, return failure.
        if (piece_index == 8) return std::nullopt;
        // 2. If c is U+003A (:), then:
        if (at(pointer) == ':') {
            // 1. If compress is non-null, validation error, return failure.
            if (compress) return std::nullopt;
            // 2. Increase pointer and pieceIndex by 1, set compress to pieceIndex, and then continue.
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        // 3. Let value and length be 0.
        unsigned value = 0;
        std::size_t length = 0;
        // 4. While length is less than 4 and c is an ASCII hex digit, set value to value × 0x10 + c
        //    interpreted as hexadecimal number, and increase pointer and length by 1.
        while (length < 4 && at(pointer) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(pointer)))) {
            const auto c = static_cast<unsigned char>(at(pointer));
            value = value * 0x10 + (is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            ++pointer;
            ++length;
        }
        // 5. If c is U+002E (.), then:
        if (at(pointer) == '.') {
            // 1. If length is 0, validation error, return failure.
            if (length == 0) return std::nullopt;
            // 2. Decrease pointer by length.
            pointer -= length;
            // 3. If pieceIndex is greater than 6, validation error, return failure.
            if (piece_index > 6) return std::nullopt;
            // 4. Let numbersSeen be 0.
            int numbers_seen = 0;
            // 5. While c is not the EOF code point:
            while (at(pointer) != -1) {
                // 1. Let ipv4Piece be null.
                std::optional<unsigned> ipv4_piece;
                // 2. If numbersSeen is greater than 0, then:
                if (numbers_seen > 0) {
                    // If c is a U+002E (.) and numbersSeen is less than 4, increase pointer by 1.
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        // Otherwise, validation error, return failure.
                        return std::nullopt;
                    }
                }
                // 3. If c is not an ASCII digit, validation error, return failure.
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(pointer)))) {
                    return std::nullopt;
                }
                // 4. While c is an ASCII digit:
                while (at(pointer) != -1 && is_ascii_digit(static_cast<unsigned char>(at(pointer)))) {
                    // 1. Let number be c interpreted as decimal number.
                    const unsigned number = static_cast<unsigned>(at(pointer) - '0');
                    if (!ipv4_piece) {
                        // 2. If ipv4Piece is null, then set ipv4Piece to number.
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        // Otherwise, if ipv4Piece is 0, validation error, return failure.
                        return std::nullopt;
                    } else {
                        // Otherwise, set ipv4Piece to ipv4Piece × 10 + number.
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    // 3. If ipv4Piece is greater than 255, validation error, return failure.
                    if (*ipv4_piece > 255) return std::nullopt;
                    // 4. Increase pointer by 1.
                    ++pointer;
                }
                // 5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                // 6. Increase numbersSeen by 1.
                ++numbers_seen;
                // 7. If numbersSeen is 2 or 4, then increase pieceIndex by 1.
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            // 6. If numbersSeen is not 4, validation error, return failure.
            if (numbers_seen != 4) return std::nullopt;
            // 7. Break.
            break;
        }
        // 6. Otherwise, if c is U+003A (:):
        if (at(pointer) == ':') {
            // 1. Increase pointer by 1.
            ++pointer;
            // 2. If c is the EOF code point, validation error, return failure.
            if (at(pointer) == -1) return std::nullopt;
        } else if (at(pointer) != -1) {
            // 7. Otherwise, if c is not the EOF code point, validation error, return failure.
            return std::nullopt;
        }
        // 8. Set address[pieceIndex] to value.
        address[piece_index] = static_cast<std::uint16_t>(value);
        // 9. Increase pieceIndex by 1.
        ++piece_index;
    }
    // 7. If compress is non-null, then:
    if (compress) {
        // 1. Let swaps be pieceIndex − compress.
        std::size_t swaps = piece_index - *compress;
        // 2. Set pieceIndex to 7.
        piece_index = 7;
        // 3. While pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex] with
        //    address[compress + swaps − 1], and then decrease both pieceIndex and swaps by 1.
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // 8. Otherwise, if compress is null and pieceIndex is not 8, validation error, return failure.
        return std::nullopt;
    }
    // 9. Return address.
    return address;
}

// URL Standard, concept-ipv6-serializer (with the brackets of the host serializer)
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
    out.push_back('[');
    // 1-2. Let compress be the index of the first piece of the longest run of 0 pieces (longer than 1).
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) ++end;
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    // 3. Let ignore0 be false.
    bool ignore0 = false;
    // 4. For each pieceIndex in the range 0 to 7, inclusive:
    for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
        // 1. If ignore0 is true and address[pieceIndex] is 0, then continue.
        if (ignore0 && address[piece_index] == 0) continue;
        // 2. Otherwise, if ignore0 is true, set ignore0 to false.
        ignore0 = false;
        // 3. If compress is pieceIndex, then: append "::" (or ":" when not the first piece).
        if (compress == piece_index) {
            out += piece_index == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // 4. Append address[pieceIndex], represented as the shortest possible lowercase ASCII hex.
        char digits[4];
        int n = 0;
        unsigned value = address[piece_index];
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value != 0);
        while (n > 0) out.push_back(digits[--n]);
        // 5. If pieceIndex is not 7, then append U+003A (:) to output.
        if (piece_index != 7) out.push_back(':');
    }
    out.push_back(']');
}

// URL Standard, concept-opaque-host-parser
bool parse_opaque_host(std::string_view input, std::string& out) {
    // 1. If input contains a forbidden host code point, validation error, return failure.
    for (char c : input) {
        if (forbidden_host_code_points.contains(static_cast<unsigned char>(c))) return false;
    }
    // 2-3. (Validation errors only.)
    // 4. Return the result of running UTF-8 percent-encode on input using the C0 control
    //    percent-encode set.
    percent_encode_append(out, input, kC0ControlSet);
    return true;
}

// The UTS #46 processor with the options of the URL Standard's domain to ASCII (beStrict false):
// CheckHyphens off, CheckBidi on, CheckJoiners on, UseSTD3ASCIIRules off, Nontransitional,
// VerifyDnsLength off. ICU documents UIDNA instances as immutable and safe to share between threads.
const UIDNA* uts46() {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// Unicode ToASCII (UTS #46) through ICU; appends to out. Returns false for a failure value.
bool unicode_to_ascii(std::string_view domain, std::string& out) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return false;
    // ICU always checks hyphens and DNS lengths; those checks are off here, so their bits are ignored.
    constexpr std::uint32_t ignored_errors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                             UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                             UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    const std::size_t start = out.size();
    std::size_t capacity = domain.size() * 2 + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(start + capacity);
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data() + start, static_cast<int32_t>(capacity), &info,
                                                      &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = static_cast<std::size_t>(length);
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) {
            out.resize(start);
            return false;
        }
        out.resize(start + static_cast<std::size_t>(length));
        return true;
    }
    out.resize(start);
    return false;
}

}  // namespace

// URL Standard, concept-domain-to-ascii
bool domain_to_ascii(std::string& out, std::string_view domain) {
    const std::size_t start = out.size();
    // With beStrict false, an ASCII domain's result is its ASCII lowercase: when Unicode ToASCII
    // succeeds on ASCII input it returns exactly that, and when it fails (an "xn--" label that is
    // not valid Punycode, say) the algorithm falls back to that. So ICU is not called for ASCII
    // domains. One pass lowercases and looks for non-ASCII bytes and forbidden domain code points.
    out.resize(start + domain.size());
    char* const result = out.data() + start;
    std::uint16_t classes = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        classes |= char_class(c);
        result[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c | 0x20 : c);
    }
    if (classes & kNonAsciiClass) {
        out.resize(start);
        // 1. Let result be the result of running Unicode ToASCII with domain_name set to domain,
        //    CheckHyphens false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
        //    Transitional_Processing false, VerifyDnsLength false and IgnoreInvalidPunycode false.
        // 2. If result is a failure value, domain-to-ASCII validation error, return failure.
        if (!unicode_to_ascii(domain, out)) return false;
        classes = 0;
        for (std::size_t i = start; i < out.size(); ++i) classes |= char_class(static_cast<unsigned char>(out[i]));
    }
    // 3.1. If result is the empty string, domain-to-ASCII validation error, return failure.
    // 3.2. If result contains a forbidden domain code point, domain-invalid-code-point validation
    //      error, return failure. (The result is ASCII: only ASCII ones can occur.)
    if (out.size() == start || (classes & kForbiddenDomainClass)) {
        out.resize(start);
        return false;
    }
    // 5. Return result.
    return true;
}

// URL Standard, concept-host-parser
bool parse_host(std::string& out, std::string_view input, bool is_opaque) {
    const std::size_t start = out.size();
    // 1. If input starts with U+005B ([), then:
    if (!input.empty() && input.front() == '[') {
        // 1. If input does not end with U+005D (]), IPv6-unclosed validation error, return failure.
        if (input.size() < 2 || input.back() != ']') return false;
        // 2. Return the result of IPv6 parsing input with its leading U+005B ([) and trailing
        //    U+005D (]) removed.
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return false;
        serialize_ipv6(*address, out);
        return true;
    }
    // 2. If isOpaque is true, then return the result of opaque-host parsing input.
    if (is_opaque) return parse_opaque_host(input, out);
    // 3. Assert: input is not the empty string.
    // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
    //    input. (It stays UTF-8: ICU decodes it, turning ill-formed sequences into U+FFFD, which
    //    UTS #46 rejects exactly as it rejects a decoded U+FFFD.)
    // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
    // 6. If asciiDomain is failure, then return failure.
    const bool ok = input.find('%') == std::string_view::npos ? domain_to_ascii(out, input)
                                                              : domain_to_ascii(out, percent_decode(input));
    if (!ok) return false;
    // 7. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
    const std::string_view ascii_domain(out.data() + start, out.size() - start);
    if (ends_in_a_number(ascii_domain)) {
        const auto address = parse_ipv4(ascii_domain);
        out.resize(start);
        if (!address) return false;
        serialize_ipv4(*address, out);
    }
    // 8. Return asciiDomain.
    return true;
}

}  // namespace shell::url::detail

namespace shell::url {

// URL Standard, concept-domain-to-ascii (beStrict false)
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    if (!detail::domain_to_ascii(out, domain)) return std::nullopt;
    return out;
}

}  // namespace shell::url
