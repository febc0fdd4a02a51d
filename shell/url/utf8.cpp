// The UTF-8 decoder behind shell/utf8.h.
#include <shell/utf8.h>

namespace shell::utf8 {
namespace {

constexpr Decoded kIllFormedByte{kReplacementCharacter, 1, false};

// Encoding Standard, 4.3 "UTF-8 decoder": the lead byte gives the length and the bounds of the
// second byte (which rule out overlong forms, surrogates and values past U+10FFFF); later bytes
// are 0x80 to 0xBF. A sequence that breaks off is replaced as far as it was well formed.
// (Inlined into the checks below, which run on every non-ASCII URL.)
[[gnu::always_inline]] inline Decoded decode_standard(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) return {lead, 1, true};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return kIllFormedByte;
    }
    char32_t code_point = lead & (0x7Fu >> length);
    std::size_t read = 1;
    for (; read < length && at + read < bytes.size(); ++read) {
        const auto next = static_cast<unsigned char>(bytes[at + read]);
        if (next < low || next > high) break;
        code_point = (code_point << 6) | (next & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    if (read != length) return {kReplacementCharacter, read, false};
    return {code_point, length, true};
}

// Policy::lenient and Policy::unchecked: the value bits under the lead byte's length.
Decoded decode_by_lead_byte(std::string_view bytes, std::size_t at, bool check_continuations) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (check_continuations && lead < 0xC0) return kIllFormedByte;  // a stray continuation byte
    if (at + length > bytes.size()) return kIllFormedByte;
    char32_t code_point = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if (check_continuations && (next & 0xC0) != 0x80) return kIllFormedByte;
        code_point = (code_point << 6) | (next & 0x3Fu);
    }
    return {code_point, length, true};
}

}  // namespace

Decoded decode(std::string_view bytes, std::size_t at, Policy policy) {
    switch (policy) {
    case Policy::standard: return decode_standard(bytes, at);
    case Policy::lenient: return decode_by_lead_byte(bytes, at, true);
    case Policy::unchecked: return decode_by_lead_byte(bytes, at, false);
    }
    return decode_standard(bytes, at);
}

bool is_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded decoded = decode_standard(bytes, i);
        if (!decoded.well_formed) return false;
        i += decoded.length;
    }
    return true;
}

std::string_view truncate(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) return bytes;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
    return bytes.substr(0, end);
}

std::string replace_invalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t run = 0;  // start of the well-formed bytes not yet copied
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded decoded = decode_standard(bytes, i);
        if (!decoded.well_formed) {
            out.append(bytes.substr(run, i - run));
            out += kReplacementBytes;
            run = i + decoded.length;
        }
        i += decoded.length;
    }
    out.append(bytes.substr(run));
    return out;
}

}  // namespace shell::utf8
