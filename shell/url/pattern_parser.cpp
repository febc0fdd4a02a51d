// Parsing pattern strings into parts, and generating pattern strings from parts.
#include "pattern_parser.h"

#include "pattern_tokenizer.h"

namespace shell::url::detail {

// URL Pattern Standard, parse a pattern string
std::optional<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                                      EncodingCallback encoding_callback) {
    const auto tokens = tokenize(input, TokenizePolicy::Strict);
    if (!tokens) return std::nullopt;
    std::vector<Part> part_list;
    std::string pending_fixed_value;
    std::size_t index = 0;
    const auto try_consume = [&](TokenType type) -> const Token* {
        if ((*tokens)[index].type != type) return nullptr;
        return &(*tokens)[index++];
    };
    // URL Pattern Standard, maybe-add-a-part-from-the-pending-fixed-value
    const auto maybe_add_part_from_pending_fixed_value = [&]() -> bool {
        if (pending_fixed_value.empty()) return true;
        auto encoded_value = encoding_callback(pending_fixed_value);
        if (!encoded_value) return false;
        pending_fixed_value.clear();
        part_list.push_back({false, std::move(*encoded_value), {}});
        return true;
    };
    while (index < tokens->size()) {
        const Token* char_token = try_consume(TokenType::Char);
        // Named groups and regular expressions are not supported.
        const TokenType next = (*tokens)[index].type;
        if (next == TokenType::Name || next == TokenType::Regexp) return std::nullopt;
        if (try_consume(TokenType::Asterisk) != nullptr) {
            std::string prefix = char_token != nullptr ? std::string(char_token->value) : std::string();
            if (!prefix.empty() && prefix != options.prefix_code_point) {
                pending_fixed_value += prefix;
                prefix.clear();
            }
            if (!maybe_add_part_from_pending_fixed_value()) return std::nullopt;
            // Modifiers are not supported.
            const TokenType after = (*tokens)[index].type;
            if (after == TokenType::OtherModifier || after == TokenType::Asterisk) return std::nullopt;
            // URL Pattern Standard, add-a-part (a full wildcard, no suffix)
            auto encoded_prefix = encoding_callback(prefix);
            if (!encoded_prefix) return std::nullopt;
            part_list.push_back({true, {}, std::move(*encoded_prefix)});
            continue;
        }
        const Token* fixed_token = char_token != nullptr ? char_token : try_consume(TokenType::EscapedChar);
        if (fixed_token != nullptr) {
            pending_fixed_value += fixed_token->value;
            continue;
        }
        // "{}" groups are not supported.
        if ((*tokens)[index].type == TokenType::Open) return std::nullopt;
        if (!maybe_add_part_from_pending_fixed_value()) return std::nullopt;
        if (try_consume(TokenType::End) == nullptr) return std::nullopt;
    }
    return part_list;
}

// URL Pattern Standard, escape-a-pattern-string
std::string escape_pattern_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result.push_back('\\');
        result.push_back(c);
    }
    return result;
}

// URL Pattern Standard, generate-a-pattern-string (parts without names or modifiers)
std::string generate_pattern_string(const std::vector<Part>& part_list, const Options& options) {
    std::string result;
    for (std::size_t index = 0; index < part_list.size(); ++index) {
        const Part& part = part_list[index];
        const Part* previous_part = index > 0 ? &part_list[index - 1] : nullptr;
        if (!part.full_wildcard) {
            result += escape_pattern_string(part.value);
            continue;
        }
        bool needs_grouping = !part.prefix.empty() && part.prefix != options.prefix_code_point;
        if (!needs_grouping && part.prefix.empty() && previous_part != nullptr && !previous_part->full_wildcard &&
            !options.prefix_code_point.empty() && !previous_part->value.empty() &&
            previous_part->value.back() == options.prefix_code_point.front()) {
            needs_grouping = true;
        }
        if (needs_grouping) result += '{';
        result += escape_pattern_string(part.prefix);
        if (previous_part == nullptr || !previous_part->full_wildcard || needs_grouping || !part.prefix.empty()) {
            result += '*';
        } else {
            result += "(.*)";
        }
        if (needs_grouping) result += '}';
    }
    return result;
}

}  // namespace shell::url::detail
