// The URL pattern tokenizer (URL Pattern Standard, "tokenizing").
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace shell::url::detail {

// URL Pattern Standard, tokens
enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type;
    std::size_t index;       // position of the token's first code point
    std::string_view value;  // the code points the token stands for
};

enum class TokenizePolicy { Strict, Lenient };


// URL Pattern Standard, tokenize
// Returns nullopt where the strict policy throws. Token values are views into input.
std::optional<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

}  // namespace shell::url::detail
