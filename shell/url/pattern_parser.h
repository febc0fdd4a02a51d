// Pattern strings (URL Pattern Standard, "parsing pattern strings"), for patterns of literal
// text and "*" wildcards: parsing them into parts and generating them back from parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::url::detail {

// URL Pattern Standard, options
struct Options {
    std::string_view prefix_code_point;
};
constexpr Options default_options{""};
constexpr Options hostname_options{""};  // delimiter ".", which only named groups use
constexpr Options pathname_options{"/"};

// An encoding callback: canonicalises a piece of literal text, or nullopt where it throws.
using EncodingCallback = std::optional<std::string> (*)(std::string_view);

// URL Pattern Standard, part: the two kinds this library supports.
struct Part {
    bool full_wildcard = false;  // otherwise fixed text
    std::string value;           // fixed text
    std::string prefix;          // of a wildcard
};

// URL Pattern Standard, parse a pattern string, for patterns of literal text and "*" wildcards.
// Returns nullopt for syntax it rejects and for the syntax this library leaves out.
std::optional<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                                      EncodingCallback encoding_callback);

// URL Pattern Standard, escape a pattern string
std::string escape_pattern_string(std::string_view input);

// URL Pattern Standard, generate a pattern string (parts without names or modifiers)
std::string generate_pattern_string(const std::vector<Part>& part_list, const Options& options);

}  // namespace shell::url::detail
