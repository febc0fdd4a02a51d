// The URL pattern tokenizer: code points of the pattern string into tokens.
#include "pattern_tokenizer.h"

#include <shell/utf8.h>

#include <unicode/uchar.h>

namespace shell::url::detail {
namespace {

// Code points are read from UTF-8 by the lead byte alone; token indexes are byte offsets into
// the input.
utf8::Decoded decode_code_point(std::string_view s, std::size_t i) { return utf8::decode(s, i, utf8::Policy::unchecked); }

// URL Pattern Standard, is-a-valid-name-code-point
bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == '$' || c == '_') return true;
    if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    return c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

}  // namespace

std::optional<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
    std::vector<Token> tokens;
    std::size_t index = 0;
    const auto add = [&](TokenType type, std::size_t next, std::size_t value_position, std::size_t value_length) {
        tokens.push_back({type, index, input.substr(value_position, value_length)});
        index = next;
    };
    // URL Pattern Standard, process-a-tokenizing-error
    const auto tokenizing_error = [&](std::size_t next, std::size_t value_position) {
        if (policy == TokenizePolicy::Strict) return false;
        add(TokenType::InvalidChar, next, value_position, next - value_position);
        return true;
    };
    while (index < input.size()) {
        const utf8::Decoded c = decode_code_point(input, index);
        const std::size_t next = index + c.length;
        if (c.code_point == '*') {
            add(TokenType::Asterisk, next, index, c.length);
            continue;
        }
        if (c.code_point == '+' || c.code_point == '?') {
            add(TokenType::OtherModifier, next, index, c.length);
            continue;
        }
        if (c.code_point == '\\') {
            if (next == input.size()) {
                if (!tokenizing_error(next, index)) return std::nullopt;
                continue;
            }
            const std::size_t escaped_index = next;
            const utf8::Decoded escaped = decode_code_point(input, escaped_index);
            add(TokenType::EscapedChar, escaped_index + escaped.length, escaped_index, escaped.length);
            continue;
        }
        if (c.code_point == '{') {
            add(TokenType::Open, next, index, c.length);
            continue;
        }
        if (c.code_point == '}') {
            add(TokenType::Close, next, index, c.length);
            continue;
        }
        if (c.code_point == ':') {
            std::size_t name_position = next;
            const std::size_t name_start = name_position;
            while (name_position < input.size()) {
                const utf8::Decoded n = decode_code_point(input, name_position);
                if (!is_valid_name_code_point(n.code_point, name_position == name_start)) break;
                name_position += n.length;
            }
            if (name_position <= name_start) {
                if (!tokenizing_error(name_start, index)) return std::nullopt;
                continue;
            }
            add(TokenType::Name, name_position, name_start, name_position - name_start);
            continue;
        }
        if (c.code_point == '(') {
            int depth = 1;
            std::size_t regexp_position = next;
            const std::size_t regexp_start = regexp_position;
            bool error = false;
            while (regexp_position < input.size()) {
                const utf8::Decoded r = decode_code_point(input, regexp_position);
                std::size_t after = regexp_position + r.length;
                if (r.code_point >= 0x80 || (regexp_position == regexp_start && r.code_point == '?')) {
                    error = true;
                    break;
                }
                if (r.code_point == '\\') {
                    if (after == input.size() || static_cast<unsigned char>(input[after]) >= 0x80) {
                        error = true;
                        break;
                    }
                    regexp_position = after + 1;
                    continue;
                }
                if (r.code_point == ')') {
                    if (--depth == 0) {
                        regexp_position = after;
                        break;
                    }
                } else if (r.code_point == '(') {
                    ++depth;
                    if (after == input.size() || input[after] != '?') {
                        error = true;
                        break;
                    }
                }
                regexp_position = after;
            }
            if (error || depth != 0 || regexp_position - regexp_start - 1 == 0) {
                if (!tokenizing_error(regexp_start, index)) return std::nullopt;
                continue;
            }
            add(TokenType::Regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
            continue;
        }
        add(TokenType::Char, next, index, c.length);
    }
    tokens.push_back({TokenType::End, index, {}});
    return tokens;
}

}  // namespace shell::url::detail
