// The constructor string parser: a state machine over the pattern's tokens that cuts the pattern
// string into components.
#include "constructor_string_parser.h"

#include "pattern_canonicalization.h"
#include "pattern_parser.h"
#include "pattern_tokenizer.h"
#include "url_pattern_builder.h"

#include <utility>
#include <vector>

namespace shell::url::detail {
namespace {

// URL Pattern Standard, constructor-string-parser
class ConstructorStringParser {
public:
    // Cuts the pattern in one loop over the tokens, going back to the start of a component when a
    // later delimiter shows what the text was. The input is held as a view and must outlive the
    // parser. The token list must not be empty, since lookahead falls back on its last token, and
    // parse expects an End token to close it.
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), token_list_(std::move(tokens)) {}

    // URL Pattern Standard, parse-a-constructor-string
    std::optional<PatternInit> parse();

private:
    enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

    // The result component a state produces, if any.
    static std::optional<ComponentIndex> component_of(State state) {
        // Init, Authority and Done yield nothing: the first two only scan ahead, and their text is
        // read again under another state.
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
    void change_state_at_a_later_component_start(bool pathname);
    void rewind() {
        // The zero increment makes the loop look at this same token again under the new state
        // instead of stepping over it.
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }
    const Token& get_safe_token(std::size_t index) const {
        // Lookahead past the end gives the last token, so callers need no bounds check.
        return index < token_list_.size() ? token_list_[index] : token_list_.back();
    }
    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
        const Token& token = get_safe_token(index);
        // The value alone is not enough, since the same character can also be pattern syntax.
        // Escaped and invalid characters count as literal here just as plain ones do.
        if (token.value != value) return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool next_is_authority_slashes() const {
        // Looks past the current token, which must be the colon that ends the protocol.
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
    // An entry that is unset differs from one set to an empty string: change_state tests for unset
    // before it fills in a default.
    PatternInit result_;
    // A token index, not an offset into the input; make_component_string converts it.
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    // Set to 1 on each pass of the loop, and to 0 by a rewind or a state change.
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    // Above zero inside square brackets, where a colon does not start a port.
    std::size_t hostname_ipv6_bracket_depth_ = 0;
    // Decides whether an authority may follow without slashes, and whether a skipped pathname
    // defaults to "/" or to nothing.
    bool protocol_matches_a_special_scheme_flag_ = false;
    State state_ = State::Init;
};

// URL Pattern Standard, is-a-search-prefix
bool ConstructorStringParser::is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    // A question mark that is not a literal may be a modifier. After a name, regexp, group close
    // or asterisk it makes that part optional, as in "/:id?"; anywhere else it starts the search.
    if (token_list_[token_index_].value != "?") return false;
    // Nothing comes before the first token to be modified, and the unsigned index below would wrap
    // around.
    if (token_index_ == 0) return true;
    const TokenType previous = get_safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
}

// URL Pattern Standard, make-a-component-string
std::string ConstructorStringParser::make_component_string() const {
    const Token& token = token_list_[token_index_];
    // The current token is the delimiter and is left out. For "ab:c" with the colon current, the
    // start is 0 and the colon's index is 2, which gives "ab".
    const std::size_t component_start_input_index = get_safe_token(component_start_).index;
    return std::string(input_.substr(component_start_input_index, token.index - component_start_input_index));
}

// URL Pattern Standard, compute-protocol-matches-a-special-scheme-flag
bool ConstructorStringParser::compute_protocol_matches_a_special_scheme_flag() {
    // Must run while the colon is the current token and before change_state moves
    // component_start_, or this would not be the protocol text.
    const std::string protocol_string = make_component_string();
    const auto protocol_component =
        UrlPatternBuilder::compile_component(protocol_string, canonicalize_protocol, default_options);
    if (!protocol_component) return false;  // compiling throws
    if (UrlPatternBuilder::protocol_component_matches_a_special_scheme(*protocol_component)) {
        protocol_matches_a_special_scheme_flag_ = true;
    }
    return true;
}

// The steps the hostname, port and pathname states end with: at a pathname start (when a
// pathname may still follow), a search prefix or a hash prefix, change state to that component.
void ConstructorStringParser::change_state_at_a_later_component_start(bool pathname) {
    // The skip is 0 because the slash belongs to the pathname, while the question mark and the
    // hash sign are dropped with a skip of 1.
    if (pathname && is_pathname_start()) {
        change_state(State::Pathname, 0);
    } else if (is_search_prefix()) {
        change_state(State::Search, 1);
    } else if (is_hash_prefix()) {
        change_state(State::Hash, 1);
    }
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
        // For "data:x" the state goes from Protocol straight to Pathname, so the hostname becomes
        // empty.
        if (from_before_hostname &&
            (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
             new_state == State::Hash) &&
            !result_[kHostname]) {
            result_[kHostname] = "";
        }
        if (from_before_pathname && (new_state == State::Search || new_state == State::Hash) && !result_[kPathname]) {
            // With a special scheme, a hostname followed directly by "?q" gets the pathname "/";
            // with other schemes the pathname is empty.
            result_[kPathname] = protocol_matches_a_special_scheme_flag_ ? "/" : "";
        }
        // Applies when a hash sign follows with no search before it, as in "/a#b".
        if (from_before_search && new_state == State::Hash && !result_[kSearch]) result_[kSearch] = "";
    }
    // 3-6.
    state_ = new_state;
    // The index moves first so that component_start_ lands after the delimiter. The zero increment
    // then lets the new state examine that token, which may itself be a delimiter.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
}

// Gives nullopt only when the protocol text does not compile as a pattern. Each pass handles one
// token, and reaching End may send the scan back once more before the last component is stored.
std::optional<PatternInit> ConstructorStringParser::parse() {
    while (token_index_ < token_list_.size()) {
        token_increment_ = 1;
        if (token_list_[token_index_].type == TokenType::End) {
            if (state_ == State::Init) {
                // No protocol terminator: a relative constructor string.
                rewind();
                // The rewind has put the first token back in view, and it alone decides the kind:
                // "#a" is a hash, "?a" a search, and other text a pathname.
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
            // Stores the component that was still open, which runs up to the End token.
            change_state(State::Done, 0);
            break;
        }
        if (is_group_open()) {
            // Delimiters inside braces belong to the group, so tokens are passed over until the
            // depth is back to 0.
            ++group_depth_;
            token_index_ += token_increment_;
            continue;
        }
        if (group_depth_ > 0) {
            if (is_group_close()) {
                // The closing token goes on to the switch, where it matches no delimiter and is
                // simply passed.
                --group_depth_;
            } else {
                token_index_ += token_increment_;
                continue;
            }
        }
        switch (state_) {
        case State::Init:
            // Only now is it known that the text so far was a protocol. The Protocol state reads
            // it again up to this same colon.
            if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
            break;
        case State::Protocol:
            if (is_protocol_suffix()) {
                if (!compute_protocol_matches_a_special_scheme_flag()) return std::nullopt;
                State next_state = State::Pathname;
                // One token covers the colon, three cover the colon and both slashes. So "data:x"
                // goes to Pathname with 1, while a special scheme without slashes goes to
                // Authority with 1.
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
            // The authority is scanned only to see whether an "@" comes before the path, search or
            // hash. Either way the scan returns to its start, as Username or as Hostname.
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
                // Without a colon the password stays unset.
                change_state(State::Hostname, 1);
            }
            break;
        case State::Password:
            // Further colons are part of the password: "u:p:q@" gives "p:q".
            if (is_identity_terminator()) change_state(State::Hostname, 1);
            break;
        case State::Hostname:
            // Brackets are counted before the port test. In "[1:2]:80" the inner colon is at depth
            // 1 and is kept, while the one after the bracket starts port "80".
            if (is_ipv6_open()) {
                ++hostname_ipv6_bracket_depth_;
            } else if (is_ipv6_close()) {
                --hostname_ipv6_bracket_depth_;
            } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
                change_state(State::Port, 1);
            } else {
                change_state_at_a_later_component_start(true);
            }
            break;
        case State::Port:
            change_state_at_a_later_component_start(true);
            break;
        case State::Pathname:
            // A slash is ordinary text once inside the pathname, hence false.
            change_state_at_a_later_component_start(false);
            break;
        case State::Search:
            // A further question mark is part of the search; only a hash sign ends it.
            if (is_hash_prefix()) change_state(State::Hash, 1);
            break;
        // No delimiter ends a hash, so it runs to the End token.
        case State::Hash:
        case State::Done:
            break;
        }
        // Adds 0 after a state change or a rewind, so the token now in place is read next.
        token_index_ += token_increment_;
    }
    // A hostname without a port means the default port.
    if (result_[kHostname] && !result_[kPort]) result_[kPort] = "";
    return result_;
}

}  // namespace

std::optional<PatternInit> parse_constructor_string(std::string_view input) {
    auto tokens = tokenize(input, TokenizePolicy::Lenient);
    // A tokenizer failure and a protocol that does not compile look the same to the caller: both
    // give nullopt.
    if (!tokens) return std::nullopt;
    return ConstructorStringParser(input, std::move(*tokens)).parse();
}

}  // namespace shell::url::detail
