// Opaque hosts: any text without a forbidden host code point, percent-encoded as it is.
#include "opaque_host.h"
#include "percent_encoding.h"

#include <array>
#include <cstdint>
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

}  // namespace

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

}  // namespace shell::url::detail
