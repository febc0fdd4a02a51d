// URL patterns: constructor string parsing, pattern strings of literal text and "*" wildcards,
// canonicalisation of their literal parts, and matching.
#include "url_internal.h"

#include <shell/url.h>
#include <shell/utf8.h>

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::url {

using namespace detail;

namespace {

// Code points are read from UTF-8 by the lead byte alone; token indexes are byte offsets into
// the input.
utf8::Decoded decode_utf8(std::string_view s, std::size_t i) { return utf8::decode(s, i, utf8::Policy::unchecked); }

// URL Pattern Standard, is-a-valid-name-code-point
bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == '$' || c == '_') return true;
    if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    return c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// URL Pattern Standard, tokens
enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type;
    std::size_t index;       // position of the token's first code point
    std::string_view value;  // the code points the token stands for
};

enum class TokenizePolicy { Strict, Lenient };

// URL Pattern Standard, tokenize
// Returns nullopt where the strict policy throws.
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
        const utf8::Decoded c = decode_utf8(input, index);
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
            const utf8::Decoded escaped = decode_utf8(input, escaped_index);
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
                const utf8::Decoded n = decode_utf8(input, name_position);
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
                const utf8::Decoded r = decode_utf8(input, regexp_position);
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

// URL Pattern Standard, options
struct Options {
    std::string_view prefix_code_point;
};
constexpr Options default_options{""};
constexpr Options hostname_options{""};  // delimiter ".", which only named groups use
constexpr Options pathname_options{"/"};

// An encoding callback: canonicalises a piece of literal text, or nullopt where it throws.
using EncodingCallback = std::optional<std::string> (*)(std::string_view);

std::string without_tab_or_newline(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

// URL Pattern Standard, canonicalize-a-protocol
std::optional<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    const auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url) return std::nullopt;
    return std::string(url->scheme());
}

// URL Pattern Standard, canonicalize-a-username (and #canonicalize-a-password:
// both set the dummy URL's component to the value encoded with the userinfo percent-encode set)
std::optional<std::string> canonicalize_userinfo(std::string_view value) {
    std::string out;
    percent_encode_append(out, value, kUserinfoSet);
    return out;
}

// URL Pattern Standard, canonicalize-a-hostname
// The basic URL parser's hostname state, as a state override on https://dummy.invalid/.
std::optional<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    const std::string input = without_tab_or_newline(value);
    bool inside_brackets = false;
    std::size_t end = 0;
    for (; end < input.size(); ++end) {
        const char c = input[end];
        // A ':' outside brackets fails the hostname state override.
        if (c == ':' && !inside_brackets) return std::nullopt;
        if (c == '/' || c == '?' || c == '#' || c == '\\') break;
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
    }
    // The URL is special, so an empty host fails.
    if (end == 0) return std::nullopt;
    std::string host;
    if (!parse_host(host, std::string_view(input).substr(0, end), false)) return std::nullopt;
    return host;
}

// URL Pattern Standard, canonicalize-an-ipv6-hostname
std::optional<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        if (!is_ascii_hex_digit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
            return std::nullopt;
        }
        result.push_back(ascii_lowercase(c));
    }
    return result;
}

// URL Pattern Standard, canonicalize-a-port (without a protocol value: the dummy
// URL's scheme is the empty string, so no port is a default port)
// The basic URL parser's port state as a state override: leading digits, at least one.
std::optional<std::string> canonicalize_port(std::string_view value) {
    if (value.empty()) return std::string();
    const std::string input = without_tab_or_newline(value);
    std::uint32_t port = 0;
    std::size_t digits = 0;
    while (digits < input.size() && is_ascii_digit(static_cast<unsigned char>(input[digits]))) {
        port = port * 10 + static_cast<std::uint32_t>(input[digits] - '0');
        if (port > 65535) return std::nullopt;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return std::to_string(port);
}

// URL Pattern Standard, canonicalize-a-pathname
std::optional<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    std::string modified_value = leading_slash ? std::string() : std::string("/-");
    modified_value += without_tab_or_newline(value);
    // The path start state as state override on https://dummy.invalid/ with an empty path.
    std::string result = parse_pathname_override(modified_value, true);
    if (!leading_slash) result.erase(0, 2);
    return result;
}

// URL Pattern Standard, canonicalize-an-opaque-pathname
// The opaque path state: code points are encoded with the C0 control percent-encode set.
// (Literal pattern text never holds '?' or '#' here: the constructor string ends the pathname there.)
std::optional<std::string> canonicalize_opaque_pathname(std::string_view value) {
    std::string out;
    percent_encode_append(out, without_tab_or_newline(value), kC0ControlSet);
    return out;
}

// URL Pattern Standard, canonicalize-a-search (the query state of a special URL)
std::optional<std::string> canonicalize_search(std::string_view value) {
    std::string out;
    percent_encode_append(out, without_tab_or_newline(value), kSpecialQuerySet);
    return out;
}

// URL Pattern Standard, canonicalize-a-hash
std::optional<std::string> canonicalize_hash(std::string_view value) {
    std::string out;
    percent_encode_append(out, without_tab_or_newline(value), kFragmentSet);
    return out;
}

// URL Pattern Standard, part: the two kinds this library supports.
struct Part {
    bool full_wildcard = false;  // otherwise fixed text
    std::string value;           // fixed text
    std::string prefix;          // of a wildcard
};

// URL Pattern Standard, parse-a-pattern-string, for patterns of literal text and
// "*" wildcards. Returns nullopt for syntax it rejects and for the syntax this library leaves out.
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

}  // namespace

// Builds the URL pattern's components; a friend of UrlPattern.
struct UrlPatternBuilder {
    using Component = UrlPattern::Component;

    // URL Pattern Standard, compile-a-component
    // Instead of a regular expression, the component keeps the literal text between its wildcards
    // (the regular expression of such parts is ^literal(.*)literal...$).
    static std::optional<Component> compile_component(std::string_view input, EncodingCallback encoding_callback,
                                                      const Options& options) {
        auto part_list = parse_pattern_string(input, options, encoding_callback);
        if (!part_list) return std::nullopt;
        Component component;
        component.literals.emplace_back();
        for (const Part& part : *part_list) {
            if (part.full_wildcard) {
                component.literals.back() += part.prefix;
                component.literals.emplace_back();
            } else {
                component.literals.back() += part.value;
            }
        }
        component.pattern = generate_pattern_string(*part_list, options);
        return component;
    }

    // URL Pattern Standard, protocol-component-matches-a-special-scheme
    static bool protocol_component_matches_a_special_scheme(const Component& protocol_component) {
        for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
            if (protocol_component.match(scheme)) return true;
        }
        return false;
    }

    static std::optional<UrlPattern> create(std::string_view input, std::string_view base_url);
};

namespace {

enum ComponentIndex { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kComponentCount };

// URL Pattern Standard, dictdef-urlpatterninit (without baseURL)
using PatternInit = std::array<std::optional<std::string>, kComponentCount>;

// URL Pattern Standard, constructor-string-parser
class ConstructorStringParser {
public:
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), token_list_(std::move(tokens)) {}

    // URL Pattern Standard, parse-a-constructor-string
    std::optional<PatternInit> parse();

private:
    enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

    // The result component a state produces, if any.
    static std::optional<ComponentIndex> component_of(State state) {
        switch (state) {
        case State::Protocol: return kProtocol;
        case State::Username: return kUsername;
        case State::Password: return kPassword;
        case State::Hostname: return kHostname;
        case State::Port: return kPort;
        case State::Pathname: return kPathname;
        case State::Search: return kSearch;
        case State::Hash: return kHash;
        default: return std::nullopt;
        }
    }

    void change_state(State new_state, std::size_t skip);
    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }
    const Token& get_safe_token(std::size_t index) const {
        return index < token_list_.size() ? token_list_[index] : token_list_.back();
    }
    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
        const Token& token = get_safe_token(index);
        if (token.value != value) return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
    bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
    bool is_search_prefix() const;
    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
    bool is_group_open() const { return token_list_[token_index_].type == TokenType::Open; }
    bool is_group_close() const { return token_list_[token_index_].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }
    std::string make_component_string() const;
    bool compute_protocol_matches_a_special_scheme_flag();

    std::string_view input_;
    std::vector<Token> token_list_;
    PatternInit result_;
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    std::size_t hostname_ipv6_bracket_depth_ = 0;
    bool protocol_matches_a_special_scheme_flag_ = false;
    State state_ = State::Init;
};

// URL Pattern Standard, is-a-search-prefix
bool ConstructorStringParser::is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (token_list_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = get_safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
}

// URL Pattern Standard, make-a-component-string
std::string ConstructorStringParser::make_component_string() const {
    const Token& token = token_list_[token_index_];
    const std::size_t component_start_input_index = get_safe_token(component_start_).index;
    return std::string(input_.substr(component_start_input_index, token.index - component_start_input_index));
}

// URL Pattern Standard, compute-protocol-matches-a-special-scheme-flag
bool ConstructorStringParser::compute_protocol_matches_a_special_scheme_flag() {
    const std::string protocol_string = make_component_string();
    const auto protocol_component =
        UrlPatternBuilder::compile_component(protocol_string, canonicalize_protocol, default_options);
    if (!protocol_component) return false;  // compiling throws
    if (UrlPatternBuilder::protocol_component_matches_a_special_scheme(*protocol_component)) {
        protocol_matches_a_special_scheme_flag_ = true;
    }
    return true;
}

// URL Pattern Standard, change-state
void ConstructorStringParser::change_state(State new_state, std::size_t skip) {
    // 1. If state is not "init", "authority" or "done", set result[state] to the component string.
    if (const auto component = component_of(state_)) result_[*component] = make_component_string();
    // 2. If state is not "init" and new state is not "done":
    if (state_ != State::Init && new_state != State::Done) {
        const bool from_before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                          state_ == State::Username || state_ == State::Password;
        const bool from_before_pathname = from_before_hostname || state_ == State::Hostname || state_ == State::Port;
        const bool from_before_search = from_before_pathname || state_ == State::Pathname;
        if (from_before_hostname &&
            (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
             new_state == State::Hash) &&
            !result_[kHostname]) {
            result_[kHostname] = "";
        }
        if (from_before_pathname && (new_state == State::Search || new_state == State::Hash) && !result_[kPathname]) {
            result_[kPathname] = protocol_matches_a_special_scheme_flag_ ? "/" : "";
        }
        if (from_before_search && new_state == State::Hash && !result_[kSearch]) result_[kSearch] = "";
    }
    // 3-6.
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
}

std::optional<PatternInit> ConstructorStringParser::parse() {
    while (token_index_ < token_list_.size()) {
        token_increment_ = 1;
        if (token_list_[token_index_].type == TokenType::End) {
            if (state_ == State::Init) {
                // No protocol terminator: a relative constructor string.
                rewind();
                if (is_hash_prefix()) {
                    change_state(State::Hash, 1);
                } else if (is_search_prefix()) {
                    change_state(State::Search, 1);
                } else {
                    change_state(State::Pathname, 0);
                }
                token_index_ += token_increment_;
                continue;
            }
            if (state_ == State::Authority) {
                // No "@": there is no username or password.
                rewind_and_set_state(State::Hostname);
                token_index_ += token_increment_;
                continue;
            }
            change_state(State::Done, 0);
            break;
        }
        if (is_group_open()) {
            ++group_depth_;
            token_index_ += token_increment_;
            continue;
        }
        if (group_depth_ > 0) {
            if (is_group_close()) {
                --group_depth_;
            } else {
                token_index_ += token_increment_;
                continue;
            }
        }
        switch (state_) {
        case State::Init:
            if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
            break;
        case State::Protocol:
            if (is_protocol_suffix()) {
                if (!compute_protocol_matches_a_special_scheme_flag()) return std::nullopt;
                State next_state = State::Pathname;
                std::size_t skip = 1;
                if (next_is_authority_slashes()) {
                    next_state = State::Authority;
                    skip = 3;
                } else if (protocol_matches_a_special_scheme_flag_) {
                    next_state = State::Authority;
                }
                change_state(next_state, skip);
            }
            break;
        case State::Authority:
            if (is_identity_terminator()) {
                rewind_and_set_state(State::Username);
            } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                rewind_and_set_state(State::Hostname);
            }
            break;
        case State::Username:
            if (is_password_prefix()) {
                change_state(State::Password, 1);
            } else if (is_identity_terminator()) {
                change_state(State::Hostname, 1);
            }
            break;
        case State::Password:
            if (is_identity_terminator()) change_state(State::Hostname, 1);
            break;
        case State::Hostname:
            if (is_ipv6_open()) {
                ++hostname_ipv6_bracket_depth_;
            } else if (is_ipv6_close()) {
                --hostname_ipv6_bracket_depth_;
            } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
                change_state(State::Port, 1);
            } else if (is_pathname_start()) {
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Port:
            if (is_pathname_start()) {
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Pathname:
            if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Search:
            if (is_hash_prefix()) change_state(State::Hash, 1);
            break;
        case State::Hash:
        case State::Done:
            break;
        }
        token_index_ += token_increment_;
    }
    // A hostname without a port means the default port.
    if (result_[kHostname] && !result_[kPort]) result_[kPort] = "";
    return result_;
}

// URL Pattern Standard, is-an-absolute-pathname (type "pattern")
bool is_an_absolute_pathname(std::string_view input) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// URL Pattern Standard, process-a-urlpatterninit for type "pattern": without a base
// URL every value is kept as it is (the protocol loses a trailing ':'); a base URL supplies the
// components the constructor string leaves out, escaped as pattern strings.
std::optional<PatternInit> process_pattern_init(const PatternInit& init, const Url* base_url) {
    PatternInit result;
    if (base_url != nullptr) {
        const auto escaped = [](std::string_view s) { return escape_pattern_string(s); };
        const auto has = [&](std::initializer_list<ComponentIndex> components) {
            for (auto c : components) {
                if (init[c]) return true;
            }
            return false;
        };
        if (!init[kProtocol]) result[kProtocol] = escaped(base_url->scheme());
        if (!has({kProtocol, kHostname})) result[kHostname] = escaped(base_url->host_text().value_or(""));
        if (!has({kProtocol, kHostname, kPort})) result[kPort] = base_url->port();
        if (!has({kProtocol, kHostname, kPort, kPathname})) result[kPathname] = escaped(base_url->path_text());
        if (!has({kProtocol, kHostname, kPort, kPathname, kSearch})) {
            result[kSearch] = escaped(base_url->query().value_or(""));
        }
        if (!has({kProtocol, kHostname, kPort, kPathname, kSearch, kHash})) {
            result[kHash] = escaped(base_url->fragment().value_or(""));
        }
    }
    if (init[kProtocol]) {
        std::string stripped = *init[kProtocol];
        if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
        result[kProtocol] = stripped;
    }
    for (auto c : {kUsername, kPassword, kHostname, kPort}) {
        if (init[c]) result[c] = init[c];
    }
    if (init[kPathname]) {
        result[kPathname] = init[kPathname];
        if (base_url != nullptr && !base_url->has_opaque_path() && !is_an_absolute_pathname(*result[kPathname])) {
            const std::string base_url_path = escape_pattern_string(base_url->path_text());
            const std::size_t slash_index = base_url_path.rfind('/');
            if (slash_index != std::string::npos) {
                result[kPathname] = base_url_path.substr(0, slash_index + 1) + *result[kPathname];
            }
        }
    }
    for (auto c : {kSearch, kHash}) {
        if (init[c]) {
            std::string value = *init[c];
            if (!value.empty() && value.front() == (c == kSearch ? '?' : '#')) value.erase(0, 1);
            result[c] = value;
        }
    }
    return result;
}

// URL Standard, default-port, as a string
std::optional<std::string_view> default_port_string(std::string_view scheme) {
    if (scheme == "ftp") return "21";
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}

// URL Pattern Standard, hostname-pattern-is-an-ipv6-address
bool hostname_pattern_is_an_ipv6_address(std::string_view input) {
    if (input.size() < 2) return false;
    if (input[0] == '[') return true;
    return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

}  // namespace

// URL Pattern Standard, url-pattern-create
std::optional<UrlPattern> UrlPatternBuilder::create(std::string_view input, std::string_view base_url_string) {
    // Set init to the result of running parse a constructor string given input.
    auto tokens = tokenize(input, TokenizePolicy::Lenient);
    if (!tokens) return std::nullopt;
    const auto init = ConstructorStringParser(input, std::move(*tokens)).parse();
    if (!init) return std::nullopt;
    std::optional<Url> base_url;
    if (!base_url_string.empty()) {
        base_url = Url::parse(base_url_string);
        if (!base_url) return std::nullopt;
    } else if (!(*init)[kProtocol]) {
        // A relative constructor string needs a base URL.
        return std::nullopt;
    }
    auto processed_init = process_pattern_init(*init, base_url ? &*base_url : nullptr);
    if (!processed_init) return std::nullopt;
    PatternInit& p = *processed_init;
    for (auto& component : p) {
        if (!component) component = "*";
    }
    if (is_special_scheme(*p[kProtocol]) && default_port_string(*p[kProtocol]) == *p[kPort]) p[kPort] = "";

    UrlPattern url_pattern;
    const auto compile = [](Component& out, const std::string& value, EncodingCallback callback,
                            const Options& options) {
        auto component = compile_component(value, callback, options);
        if (!component) return false;
        out = std::move(*component);
        return true;
    };
    if (!compile(url_pattern.protocol_, *p[kProtocol], canonicalize_protocol, default_options) ||
        !compile(url_pattern.username_, *p[kUsername], canonicalize_userinfo, default_options) ||
        !compile(url_pattern.password_, *p[kPassword], canonicalize_userinfo, default_options) ||
        !compile(url_pattern.hostname_, *p[kHostname],
                 hostname_pattern_is_an_ipv6_address(*p[kHostname]) ? canonicalize_ipv6_hostname
                                                                    : canonicalize_hostname,
                 hostname_options) ||
        !compile(url_pattern.port_, *p[kPort], canonicalize_port, default_options)) {
        return std::nullopt;
    }
    const bool special = protocol_component_matches_a_special_scheme(url_pattern.protocol_);
    if (!compile(url_pattern.pathname_, *p[kPathname], special ? canonicalize_pathname : canonicalize_opaque_pathname,
                 special ? pathname_options : default_options) ||
        !compile(url_pattern.search_, *p[kSearch], canonicalize_search, default_options) ||
        !compile(url_pattern.hash_, *p[kHash], canonicalize_hash, default_options)) {
        return std::nullopt;
    }
    return url_pattern;
}

std::optional<UrlPattern> UrlPattern::parse(std::string_view pattern, std::string_view base_url) {
    return UrlPatternBuilder::create(pattern, base_url);
}

// Whether value matches ^literals[0](.*)literals[1]...(.*)literals[n]$. Placing each middle
// literal at its first occurrence leaves the most room for the rest, so a match exists exactly
// when this finds one.
bool UrlPattern::Component::match(std::string_view value) const {
    if (literals.size() == 1) return value == literals.front();
    const std::string& first = literals.front();
    const std::string& last = literals.back();
    if (value.size() < first.size() + last.size() || !value.starts_with(first) || !value.ends_with(last)) {
        return false;
    }
    std::string_view middle = value.substr(first.size(), value.size() - first.size() - last.size());
    for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
        const std::size_t at = middle.find(literals[i]);
        if (at == std::string_view::npos) return false;
        middle.remove_prefix(at + literals[i].size());
    }
    return true;
}

// URL Pattern Standard, url-pattern-match given a URL
bool UrlPattern::test(const Url& url) const {
    return protocol_.match(url.scheme()) && username_.match(url.username()) && password_.match(url.password()) &&
           hostname_.match(url.host_text().value_or("")) && port_.match(url.port()) &&
           pathname_.match(url.path_text()) && search_.match(url.query().value_or("")) &&
           hash_.match(url.fragment().value_or(""));
}

}  // namespace shell::url
