// The basic URL parser (URL Standard, 4.4 "URL parsing"), with and without a state override.
#pragma once

#include <shell/url.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::url {

// The parser is a friend of Url: it writes the URL's serialisation and its component offsets.
// Each state of the standard's state machine is a function that reads from pointer_ and returns
// the next state. Rather than keeping a URL record and serialising it at the end, the parser
// appends each component to the serialisation as the state machine produces it; components
// copied from the base URL are copied as slices of the base's serialisation.
class UrlParser {
public:
    // The states; Hostname is the host state as the hostname state override enters it.
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
        SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Hostname, Port, File, FileSlash,
        FileHost, PathStart, Path, OpaquePath, Query, Fragment, Done, Failure,
    };

    // URL Standard, 4.4, basic URL parser given input and an optional base, without url or state
    // override. The input has been cleaned as Url::parse does.
    static std::optional<Url> parse(std::string_view input, const Url* base);

    // URL Standard, 4.4, basic URL parser given input, url and a state override: changes url in
    // place and returns true, or returns false (failure) and leaves url as it was. The overrides
    // are those under which the state machine stays in one component, as the URL pattern
    // canonicalisers use them: Hostname and Port on a URL with a host (not a file URL), PathStart
    // on a URL without an opaque path, Query on a URL whose query is not null and Fragment on one
    // whose fragment is not null; any other fails. As the standard says for a given url, only
    // ASCII tabs and newlines are removed from the input; its bytes are taken as they are
    // (ill-formed UTF-8 is percent-encoded byte by byte where the state encodes).
    static bool parse_with_state_override(std::string_view input, Url& url, State state_override);

    // URL Standard, 6.1, the pathname setter's first step: empty the URL's path.
    static void empty_path(Url& url);

private:
    using SchemeType = Url::SchemeType;
    // A component of the serialisation, in order.
    enum class Component { Host, Port, Path, Query, Fragment };

    UrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    std::optional<Url> run(State state);

    State scheme_start_state();
    State scheme_state();
    State no_scheme_state();
    State special_relative_or_authority_state();
    State path_or_authority_state();
    State relative_state();
    State relative_slash_state();
    State special_authority_slashes_state();
    State special_authority_ignore_slashes_state();
    State authority_state();
    State host_state();
    State port_state();
    State file_state();
    State file_slash_state();
    State file_host_state();
    State path_start_state();
    State path_state();
    State opaque_path_state();
    State query_state();
    State fragment_state();

    static constexpr int kEof = -1;
    int c() const { return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : kEof; }
    std::string_view remaining() const {
        return pointer_ + 1 < input_.size() ? input_.substr(pointer_ + 1) : std::string_view();
    }
    bool is_special() const { return url_.scheme_type_ != SchemeType::NotSpecial; }
    bool is_file() const { return url_.scheme_type_ == SchemeType::File; }
    bool overridden() const { return state_override_.has_value(); }
    // A code point that ends the authority, host and port states.
    bool ends_authority(int ch) const {
        return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && is_special());
    }

    std::string& out() { return url_.href_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(url_.href_.size()); }

    void set_scheme(std::string_view lowercase_scheme);
    void set_scheme_fields(std::size_t scheme_length);
    void copy_base_through(std::uint32_t end);
    void copy_base_through_query();
    void copy_base_authority();
    State base_path_then_query_or_fragment();
    // At '?' or '#' (ch, the code point at the pointer): sets the URL's query or fragment to the
    // empty string and returns the state that fills it in.
    std::optional<State> start_query_or_fragment(int ch) {
        if (ch == '?') {
            begin_query();
            ++pointer_;
            return State::Query;
        }
        if (ch == '#') {
            begin_fragment();
            ++pointer_;
            return State::Fragment;
        }
        return std::nullopt;
    }
    void begin_authority();
    void begin_path();
    bool write_host(std::string_view buffer, bool is_opaque);
    void begin_query() {
        url_.query_start_ = size();
        out() += '?';
    }
    void begin_fragment() {
        url_.fragment_start_ = size();
        out() += '#';
    }
    void shorten_path();
    void finish();
    void finish_override();

    std::string_view input_;
    const Url* base_;
    std::size_t pointer_ = 0;
    Url url_;
    // With a state override: the URL as it was, and the component the run writes.
    std::optional<State> state_override_;
    const Url* original_ = nullptr;
    Component written_ = Component::Host;
};

}  // namespace shell::url
