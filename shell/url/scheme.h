// The special schemes and their default ports: the one list the parser, the origins and the URL
// patterns read.
#pragma once

#include <shell/url.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace shell::url::detail {

// URL Standard, 4.1 "URL representation": special scheme, default port
struct SpecialScheme {
    std::string_view name;
    SchemeType type;
    std::optional<std::uint16_t> default_port;
};

inline constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", SchemeType::Ftp, 21},
    {"file", SchemeType::File, std::nullopt},
    {"http", SchemeType::Http, 80},
    {"https", SchemeType::Https, 443},
    {"ws", SchemeType::Ws, 80},
    {"wss", SchemeType::Wss, 443},
}};

// Compares scheme with each name in turn, one comparison per name written out (a fold over the
// table's indexes), so that each compares with a name of known length: every URL parse looks its
// scheme up, and such comparisons compile to a few integer compares.
template <std::size_t... Index>
constexpr const SpecialScheme* find_special_scheme_among(std::string_view scheme, std::index_sequence<Index...>) {
    const SpecialScheme* found = nullptr;
    (void)((kSpecialSchemes[Index].name == scheme && (found = &kSpecialSchemes[Index], true)) || ...);
    return found;
}

// The special scheme spelled exactly so (schemes are lowercase by then), or nullptr.
constexpr const SpecialScheme* find_special_scheme(std::string_view scheme) {
    return find_special_scheme_among(scheme, std::make_index_sequence<kSpecialSchemes.size()>());
}

constexpr SchemeType scheme_type(std::string_view scheme) {
    const SpecialScheme* special = find_special_scheme(scheme);
    return special != nullptr ? special->type : SchemeType::NotSpecial;
}

constexpr std::optional<std::uint16_t> default_port(SchemeType type) {
    for (const SpecialScheme& special : kSpecialSchemes) {
        if (special.type == type) return special.default_port;
    }
    return std::nullopt;
}

}  // namespace shell::url::detail
