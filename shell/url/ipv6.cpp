// IPv6 addresses: the parser, with the compressed form ("::") and an IPv4 address in the last
// two pieces, and the serializer, which compresses the longest run of zero pieces.
#include "ipv6.h"
#include "percent_encoding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shell::url::detail {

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

// URL Standard, concept-ipv6-serializer
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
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
}

}  // namespace shell::url::detail
