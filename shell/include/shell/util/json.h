// Reading JSON that comes from outside the program (files on disk, the bodies of commands): in
// one pass, in time linear in the text, and within limits that no real document comes near, so
// that a hostile text is refused quickly instead of holding up the program.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Objects keep the order of their keys (as the application handle's Json does).
using Json = nlohmann::ordered_json;

struct JsonLimits {
    std::size_t bytes = 1 << 20;  // the longest text
    std::size_t depth = 64;       // arrays and objects inside each other
    std::size_t keys = 10'000;    // object members in the whole document
};

enum class DuplicateKeys {
    // A later member replaces an earlier one of the same name, in the earlier one's place, as a
    // page's JSON.parse does.
    last_wins,
    // A name that occurs twice in the outermost object makes the text invalid; inside it, the
    // later member wins.
    refused_at_top_level,
};

struct JsonError {
    enum class Kind { not_json, past_a_limit, duplicate_key };
    Kind kind;
    std::string text;  // what is wrong, in words: "arrays and objects are nested deeper than 64 levels"
};

// The document of a text of exactly one JSON value (white space around it allowed), or what is
// wrong with the text.
std::expected<Json, JsonError> parse_json(std::string_view text, const JsonLimits& limits = {},
                                            DuplicateKeys duplicates = DuplicateKeys::last_wins);

}  // namespace shell
