// The basic URL parser, writing the serialisation as it goes, and the URL record's getters.
#include "url_internal.h"

#include <shell/url.h>
#include <shell/utf8.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace shell::url {

using namespace detail;

namespace {

constexpr int kEof = -1;

// URL Standard, windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// URL Standard, normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// URL Standard, start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lowercase(x) == ascii_lowercase(y); });
}

// URL Standard, single-dot-path-segment
bool is_single_dot_path_segment(std::string_view s) {
    if (s.empty() || s.size() > 3 || (s[0] != '.' && s[0] != '%')) return false;
    return s == "." || equals_ascii_case_insensitive(s, "%2e");
}

// URL Standard, double-dot-path-segment
bool is_double_dot_path_segment(std::string_view s) {
    if (s.size() < 2 || s.size() > 6 || (s[0] != '.' && s[0] != '%')) return false;
    return s == ".." || equals_ascii_case_insensitive(s, ".%2e") || equals_ascii_case_insensitive(s, "%2e.") ||
           equals_ascii_case_insensitive(s, "%2e%2e");
}

// URL Standard, c0-control-or-space
bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }

bool is_ascii_tab_or_newline(unsigned char c) { return c == 0x09 || c == 0x0a || c == 0x0d; }

}  // namespace

// The basic URL parser (URL Standard, concept-basic-url-parser), without state
// override. Each state is a function that reads from pointer_ and returns the next state. Rather
// than keeping a URL record and serialising it at the end, the parser appends each component to
// the serialisation as the state machine produces it; components copied from the base URL are
// copied as slices of the base's serialisation.
class UrlParser {
public:
    UrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    std::optional<Url> run();

    // URL Standard, path-state as run with the path start state as state override
    // (the pathname setter): '?' and '#' belong to the path.
    static std::string parse_path_override(std::string_view input, bool special);

private:
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
        SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
        PathStart, Path, OpaquePath, Query, Fragment, Done, Failure,
    };
    using SchemeType = Url::SchemeType;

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

    int c() const { return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : kEof; }
    std::string_view remaining() const {
        return pointer_ + 1 < input_.size() ? input_.substr(pointer_ + 1) : std::string_view();
    }
    bool is_special() const { return url_.scheme_type_ != SchemeType::NotSpecial; }
    bool is_file() const { return url_.scheme_type_ == SchemeType::File; }
    // A code point that ends the authority, host and port states.
    bool ends_authority(int ch) const {
        return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && is_special());
    }

    std::string& out() { return url_.href_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(url_.href_.size()); }

    static std::optional<SchemeType> special_scheme(std::string_view scheme);
    static std::optional<std::uint16_t> default_port(SchemeType type);

    void set_scheme(std::string_view lowercase_scheme);
    void set_scheme_fields(std::size_t scheme_length);
    void copy_base_through(std::uint32_t end);
    void copy_base_authority();
    void begin_authority();
    void begin_path();
    void begin_query();
    void begin_fragment();
    void shorten_path();
    void finish();

    std::string_view input_;
    const Url* base_;
    std::size_t pointer_ = 0;
    Url url_;
};

// URL Standard, special-scheme
std::optional<Url::SchemeType> UrlParser::special_scheme(std::string_view scheme) {
    switch (scheme.size()) {
    case 2:
        if (scheme == "ws") return SchemeType::Ws;
        break;
    case 3:
        if (scheme == "ftp") return SchemeType::Ftp;
        if (scheme == "wss") return SchemeType::Wss;
        break;
    case 4:
        if (scheme == "http") return SchemeType::Http;
        if (scheme == "file") return SchemeType::File;
        break;
    case 5:
        if (scheme == "https") return SchemeType::Https;
        break;
    default:
        break;
    }
    return std::nullopt;
}

// URL Standard, default-port
std::optional<std::uint16_t> UrlParser::default_port(SchemeType type) {
    switch (type) {
    case SchemeType::Ftp: return 21;
    case SchemeType::Http: case SchemeType::Ws: return 80;
    case SchemeType::Https: case SchemeType::Wss: return 443;
    default: return std::nullopt;
    }
}

void UrlParser::set_scheme(std::string_view lowercase_scheme) {
    out().assign(lowercase_scheme);
    set_scheme_fields(lowercase_scheme.size());
}

// The serialisation holds the scheme; appends its ':' and starts a URL without host or path.
void UrlParser::set_scheme_fields(std::size_t scheme_length) {
    out() += ':';
    url_.scheme_end_ = static_cast<std::uint32_t>(scheme_length);
    url_.scheme_type_ = special_scheme(std::string_view(out()).substr(0, scheme_length)).value_or(SchemeType::NotSpecial);
    url_.has_host_ = false;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.authority_end_ = url_.path_start_ = size();
}

// Takes the base's serialisation up to end, with every component that lies before it.
void UrlParser::copy_base_through(std::uint32_t end) {
    const Url& base = *base_;
    out().reserve(end + input_.size() + 16);
    out().assign(base.href_, 0, end);
    url_.scheme_end_ = base.scheme_end_;
    url_.scheme_type_ = base.scheme_type_;
    url_.has_host_ = base.has_host_;
    url_.username_end_ = base.username_end_;
    url_.host_start_ = base.host_start_;
    url_.host_end_ = base.host_end_;
    url_.authority_end_ = base.authority_end_;
    url_.port_ = base.port_;
    url_.path_start_ = std::min(base.path_start_, end);
    url_.opaque_path_ = base.opaque_path_;
}

// The base's scheme, username, password, host and port; the path starts empty.
void UrlParser::copy_base_authority() {
    copy_base_through(base_->authority_end_);
    url_.path_start_ = size();
}

void UrlParser::begin_authority() {
    out() += "//";
    url_.has_host_ = true;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = size();
}

void UrlParser::begin_path() { url_.authority_end_ = url_.path_start_ = size(); }

void UrlParser::begin_query() {
    url_.query_start_ = size();
    out() += '?';
}

void UrlParser::begin_fragment() {
    url_.fragment_start_ = size();
    out() += '#';
}

// URL Standard, shorten-a-urls-path
void UrlParser::shorten_path() {
    const std::string_view path = std::string_view(out()).substr(url_.path_start_);
    if (is_file() && path.size() == 3 && path[0] == '/' && is_normalized_windows_drive_letter(path.substr(1))) return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) out().resize(url_.path_start_ + slash);
}

// URL Standard, scheme-start-state
UrlParser::State UrlParser::scheme_start_state() {
    if (c() != kEof && is_ascii_alpha(static_cast<unsigned char>(c()))) return State::Scheme;
    return State::NoScheme;
}

// URL Standard, scheme-state
UrlParser::State UrlParser::scheme_state() {
    std::size_t end = pointer_;
    while (end < input_.size()) {
        if (!(char_class(static_cast<unsigned char>(input_[end])) & kSchemeClass)) break;
        ++end;
    }
    if (end == input_.size() || input_[end] != ':') {
        // No scheme: start over from the first code point.
        pointer_ = 0;
        return State::NoScheme;
    }
    // The scheme, lowercased, goes straight into the serialisation.
    out().reserve(input_.size() + 16);
    out().assign(input_.data(), end);
    for (char& ch : out()) ch = ascii_lowercase(ch);
    set_scheme_fields(end);
    const std::string_view scheme = url_.scheme();
    pointer_ = end;  // at ':'
    if (is_file()) {
        ++pointer_;
        return State::File;
    }
    if (is_special() && base_ != nullptr && base_->scheme() == scheme) {
        ++pointer_;
        return State::SpecialRelativeOrAuthority;
    }
    if (is_special()) {
        ++pointer_;
        return State::SpecialAuthoritySlashes;
    }
    if (remaining().starts_with('/')) {
        pointer_ += 2;
        begin_path();
        return State::PathOrAuthority;
    }
    ++pointer_;
    url_.opaque_path_ = true;
    begin_path();
    return State::OpaquePath;
}

// URL Standard, no-scheme-state
UrlParser::State UrlParser::no_scheme_state() {
    if (base_ == nullptr || (base_->opaque_path_ && c() != '#')) return State::Failure;
    if (base_->opaque_path_ && c() == '#') {
        // The base's scheme, path and query, with an empty fragment.
        copy_base_through(base_->fragment_start_ != Url::kNone ? base_->fragment_start_ : base_->size_u32());
        url_.query_start_ = base_->query_start_;
        begin_fragment();
        ++pointer_;
        return State::Fragment;
    }
    if (base_->scheme_type_ != SchemeType::File) return State::Relative;
    return State::File;
}

// URL Standard, special-relative-or-authority-state
UrlParser::State UrlParser::special_relative_or_authority_state() {
    if (c() == '/' && remaining().starts_with('/')) {
        pointer_ += 2;
        return State::SpecialAuthorityIgnoreSlashes;
    }
    return State::Relative;
}

// URL Standard, path-or-authority-state
UrlParser::State UrlParser::path_or_authority_state() {
    if (c() == '/') {
        ++pointer_;
        return State::Authority;
    }
    return State::Path;
}

// URL Standard, relative-state
UrlParser::State UrlParser::relative_state() {
    const Url& base = *base_;
    const bool special = base.scheme_type_ != SchemeType::NotSpecial;
    if (c() == '/' || (special && c() == '\\')) {
        out().reserve(base.href_.size() + input_.size() + 16);
        set_scheme(base.scheme());
        ++pointer_;
        return State::RelativeSlash;
    }
    // The base's username, password, host, port, path and query.
    if (c() == '?') {
        copy_base_through(base.path_end());
        begin_query();
        ++pointer_;
        return State::Query;
    }
    if (c() == '#') {
        copy_base_through(base.fragment_start_ != Url::kNone ? base.fragment_start_ : base.size_u32());
        url_.query_start_ = base.query_start_;
        begin_fragment();
        ++pointer_;
        return State::Fragment;
    }
    if (c() != kEof) {
        copy_base_through(base.path_end());  // the query is null
        shorten_path();
        return State::Path;
    }
    copy_base_through(base.fragment_start_ != Url::kNone ? base.fragment_start_ : base.size_u32());
    url_.query_start_ = base.query_start_;
    return State::Done;
}

// URL Standard, relative-slash-state
UrlParser::State UrlParser::relative_slash_state() {
    if (is_special() && (c() == '/' || c() == '\\')) {
        ++pointer_;
        return State::SpecialAuthorityIgnoreSlashes;
    }
    if (c() == '/') {
        ++pointer_;
        return State::Authority;
    }
    copy_base_authority();
    return State::Path;
}

// URL Standard, special-authority-slashes-state
UrlParser::State UrlParser::special_authority_slashes_state() {
    if (c() == '/' && remaining().starts_with('/')) pointer_ += 2;
    return State::SpecialAuthorityIgnoreSlashes;
}

// URL Standard, special-authority-ignore-slashes-state
UrlParser::State UrlParser::special_authority_ignore_slashes_state() {
    while (c() == '/' || c() == '\\') ++pointer_;
    return State::Authority;
}

// URL Standard, authority-state
// The buffer runs to the end of the authority; its last '@' ends the credentials, whose first ':'
// separates username and password. Every earlier '@' is encoded as "%40", the same as prepending
// "%40" to the buffer at each later '@'.
UrlParser::State UrlParser::authority_state() {
    begin_authority();
    const std::uint16_t stop = kAuthorityEndClass | (is_special() ? kBackslashClass : 0);
    std::size_t end = pointer_;
    std::uint16_t seen = 0;
    for (; end < input_.size(); ++end) {
        const std::uint16_t classes = char_class(static_cast<unsigned char>(input_[end]));
        if (classes & stop) break;
        seen |= classes;
    }
    const std::string_view authority = input_.substr(pointer_, end - pointer_);
    const std::size_t at = (seen & kAtClass) ? authority.rfind('@') : std::string_view::npos;
    if (at != std::string_view::npos) {
        if (at + 1 == authority.size()) return State::Failure;  // host-missing
        const std::string_view credentials = authority.substr(0, at);
        const std::size_t colon = credentials.find(':');
        const std::uint32_t start = size();
        percent_encode_append(out(), credentials.substr(0, colon), kUserinfoSet);
        url_.username_end_ = size();
        if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
            out() += ':';
            percent_encode_append(out(), credentials.substr(colon + 1), kUserinfoSet);
        }
        if (size() != start) out() += '@';
        pointer_ += at + 1;
    }
    url_.host_start_ = size();
    return State::Host;
}

// URL Standard, host-state
UrlParser::State UrlParser::host_state() {
    const std::uint16_t stop = kAuthorityEndClass | (is_special() ? kBackslashClass : 0);
    bool inside_brackets = false;
    std::size_t end = pointer_;
    for (; end < input_.size(); ++end) {
        const auto ch = static_cast<unsigned char>(input_[end]);
        const std::uint16_t classes = char_class(ch);
        if (!(classes & (stop | kColonClass | kBracketClass))) continue;
        if (ch == ':' && !inside_brackets) break;
        if (classes & stop) break;
        if (ch == '[') inside_brackets = true;
        if (ch == ']') inside_brackets = false;
    }
    const std::string_view buffer = input_.substr(pointer_, end - pointer_);
    const bool port_follows = end < input_.size() && input_[end] == ':';
    if (port_follows && buffer.empty()) return State::Failure;  // host-missing
    if (!port_follows && is_special() && buffer.empty()) return State::Failure;
    if (!parse_host(out(), buffer, !is_special())) return State::Failure;
    url_.host_end_ = size();
    pointer_ = end;
    if (port_follows) {
        ++pointer_;
        return State::Port;
    }
    begin_path();
    return State::PathStart;
}

// URL Standard, port-state
UrlParser::State UrlParser::port_state() {
    std::size_t end = pointer_;
    std::uint32_t port = 0;
    while (end < input_.size() && is_ascii_digit(static_cast<unsigned char>(input_[end]))) {
        port = port * 10 + static_cast<std::uint32_t>(input_[end] - '0');
        if (port > std::numeric_limits<std::uint16_t>::max()) return State::Failure;  // port-out-of-range
        ++end;
    }
    if (!ends_authority(end < input_.size() ? static_cast<unsigned char>(input_[end]) : kEof)) {
        return State::Failure;  // port-invalid
    }
    if (end != pointer_) {
        if (port == default_port(url_.scheme_type_)) {
            url_.port_.reset();
        } else {
            url_.port_ = static_cast<std::uint16_t>(port);
            out() += ':';
            char digits[8];
            const auto result = std::to_chars(digits, digits + sizeof digits, port);
            out().append(digits, result.ptr);
        }
    }
    pointer_ = end;
    begin_path();
    return State::PathStart;
}

// URL Standard, file-state
UrlParser::State UrlParser::file_state() {
    set_scheme("file");
    begin_authority();  // the host is the empty string
    if (c() == '/' || c() == '\\') {
        ++pointer_;
        return State::FileSlash;
    }
    if (base_ != nullptr && base_->scheme_type_ == SchemeType::File) {
        const Url& base = *base_;
        // The base's host, path and query.
        if (c() == '?') {
            copy_base_through(base.path_end());
            begin_query();
            ++pointer_;
            return State::Query;
        }
        if (c() == '#') {
            copy_base_through(base.fragment_start_ != Url::kNone ? base.fragment_start_ : base.size_u32());
            url_.query_start_ = base.query_start_;
            begin_fragment();
            ++pointer_;
            return State::Fragment;
        }
        if (c() != kEof) {
            copy_base_through(base.path_end());  // the query is null
            if (!starts_with_windows_drive_letter(input_.substr(pointer_))) {
                shorten_path();
            } else {
                out().resize(url_.path_start_);  // file-invalid-Windows-drive-letter: the path is emptied
            }
            return State::Path;
        }
        copy_base_through(base.fragment_start_ != Url::kNone ? base.fragment_start_ : base.size_u32());
        url_.query_start_ = base.query_start_;
        return State::Done;
    }
    begin_path();
    return State::Path;
}

// URL Standard, file-slash-state
UrlParser::State UrlParser::file_slash_state() {
    if (c() == '/' || c() == '\\') {
        ++pointer_;
        return State::FileHost;
    }
    if (base_ != nullptr && base_->scheme_type_ == SchemeType::File) {
        const Url& base = *base_;
        out().append(base.href_, base.host_start_, base.host_end_ - base.host_start_);
        url_.host_end_ = size();
        begin_path();
        const std::string_view base_path = base.path_text();
        if (!starts_with_windows_drive_letter(input_.substr(pointer_)) && base_path.size() >= 3 &&
            is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
            (base_path.size() == 3 || base_path[3] == '/')) {
            out().append(base_path.substr(0, 3));  // the base's path[0]
        }
        return State::Path;
    }
    begin_path();
    return State::Path;
}

// URL Standard, file-host-state
UrlParser::State UrlParser::file_host_state() {
    std::size_t end = pointer_;
    while (end < input_.size()) {
        const char ch = input_[end];
        if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
        ++end;
    }
    const std::string_view buffer = input_.substr(pointer_, end - pointer_);
    if (is_windows_drive_letter(buffer)) {
        // The buffer is not reset: the path state reads it again as the first path segment.
        begin_path();
        return State::Path;
    }
    pointer_ = end;
    if (!buffer.empty()) {
        if (!parse_host(out(), buffer, false)) return State::Failure;
        if (std::string_view(out()).substr(url_.host_start_) == "localhost") out().resize(url_.host_start_);
        url_.host_end_ = size();
    }
    begin_path();
    return State::PathStart;
}

// URL Standard, path-start-state
UrlParser::State UrlParser::path_start_state() {
    if (is_special()) {
        if (c() == '/' || c() == '\\') ++pointer_;
        return State::Path;
    }
    if (c() == '?') {
        begin_query();
        ++pointer_;
        return State::Query;
    }
    if (c() == '#') {
        begin_fragment();
        ++pointer_;
        return State::Fragment;
    }
    if (c() != kEof) {
        if (c() == '/') ++pointer_;
        return State::Path;
    }
    return State::Done;
}

// URL Standard, path-state
// Each segment is percent-encoded straight into the serialisation after its '/', then checked
// for the dot segments and the drive letter quirk.
UrlParser::State UrlParser::path_state() {
    const bool special = is_special();
    const std::uint16_t stop = kAuthorityEndClass | (special ? kBackslashClass : 0);
    for (;;) {
        const std::size_t segment_start = out().size();
        out() += '/';
        std::size_t end = pointer_;
        std::size_t run = pointer_;
        for (; end < input_.size(); ++end) {
            const auto ch = static_cast<unsigned char>(input_[end]);
            if (!(char_class(ch) & kPathSpecialClass)) continue;  // the common case: copied as it is
            if (char_class(ch) & stop) break;
            if (in_encode_set(ch, kPathSet)) {
                out().append(input_.data() + run, end - run);
                percent_encode_append(out(), input_.substr(end, 1), kPathSet);
                run = end + 1;
            }
        }
        out().append(input_.data() + run, end - run);
        pointer_ = end;
        const int ch = c();
        const bool slash = ch == '/' || (special && ch == '\\');
        const std::string_view buffer = std::string_view(out()).substr(segment_start + 1);
        if (is_double_dot_path_segment(buffer)) {
            out().resize(segment_start);
            shorten_path();
            if (!slash) out() += '/';
        } else if (is_single_dot_path_segment(buffer)) {
            out().resize(segment_start);
            if (!slash) out() += '/';
        } else if (is_file() && segment_start == url_.path_start_ && is_windows_drive_letter(buffer)) {
            out()[segment_start + 2] = ':';
        }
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
        if (ch == kEof) return State::Done;
        ++pointer_;
    }
}

// URL Standard, cannot-be-a-base-url-path-state
UrlParser::State UrlParser::opaque_path_state() {
    std::size_t end = pointer_;
    while (end < input_.size() && input_[end] != '?' && input_[end] != '#') ++end;
    std::string_view path = input_.substr(pointer_, end - pointer_);
    // A space right before the query or fragment is encoded, so that it stays part of the path.
    const bool encode_last_space = end < input_.size() && path.ends_with(' ');
    if (encode_last_space) path.remove_suffix(1);
    percent_encode_append(out(), path, kC0ControlSet);
    if (encode_last_space) out() += "%20";
    pointer_ = end;
    if (c() == '?') {
        begin_query();
        ++pointer_;
        return State::Query;
    }
    if (c() == '#') {
        begin_fragment();
        ++pointer_;
        return State::Fragment;
    }
    return State::Done;
}

// URL Standard, query-state
UrlParser::State UrlParser::query_state() {
    std::size_t end = input_.find('#', pointer_);
    if (end == std::string_view::npos) end = input_.size();
    percent_encode_append(out(), input_.substr(pointer_, end - pointer_), is_special() ? kSpecialQuerySet : kQuerySet);
    pointer_ = end;
    if (c() == '#') {
        begin_fragment();
        ++pointer_;
        return State::Fragment;
    }
    return State::Done;
}

// URL Standard, fragment-state
UrlParser::State UrlParser::fragment_state() {
    percent_encode_append(out(), input_.substr(pointer_), kFragmentSet);
    pointer_ = input_.size();
    return State::Done;
}

// URL Standard, url-serializing, step 3: a path that would begin with "//" on a URL
// without a host gets "/." before it, so that it does not read as an authority.
void UrlParser::finish() {
    if (url_.has_host_ || url_.opaque_path_) return;
    const std::uint32_t path_end = url_.path_end();
    const bool has_dot = url_.path_start_ == url_.authority_end_ + 2;
    const bool needs_dot = path_end - url_.path_start_ >= 2 && out()[url_.path_start_] == '/' &&
                           out()[url_.path_start_ + 1] == '/';
    if (has_dot == needs_dot) return;
    auto shift = [&](std::uint32_t& offset, bool insert) {
        if (offset != Url::kNone) offset = insert ? offset + 2 : offset - 2;
    };
    if (needs_dot) {
        out().insert(url_.authority_end_, "/.");
    } else {
        out().erase(url_.authority_end_, 2);
    }
    shift(url_.path_start_, needs_dot);
    shift(url_.query_start_, needs_dot);
    shift(url_.fragment_start_, needs_dot);
}

std::optional<Url> UrlParser::run() {
    State state = State::SchemeStart;
    for (;;) {
        switch (state) {
        case State::SchemeStart: state = scheme_start_state(); break;
        case State::Scheme: state = scheme_state(); break;
        case State::NoScheme: state = no_scheme_state(); break;
        case State::SpecialRelativeOrAuthority: state = special_relative_or_authority_state(); break;
        case State::PathOrAuthority: state = path_or_authority_state(); break;
        case State::Relative: state = relative_state(); break;
        case State::RelativeSlash: state = relative_slash_state(); break;
        case State::SpecialAuthoritySlashes: state = special_authority_slashes_state(); break;
        case State::SpecialAuthorityIgnoreSlashes: state = special_authority_ignore_slashes_state(); break;
        case State::Authority: state = authority_state(); break;
        case State::Host: state = host_state(); break;
        case State::Port: state = port_state(); break;
        case State::File: state = file_state(); break;
        case State::FileSlash: state = file_slash_state(); break;
        case State::FileHost: state = file_host_state(); break;
        case State::PathStart: state = path_start_state(); break;
        case State::Path: state = path_state(); break;
        case State::OpaquePath: state = opaque_path_state(); break;
        case State::Query: state = query_state(); break;
        case State::Fragment: state = fragment_state(); break;
        case State::Failure: return std::nullopt;
        case State::Done:
            finish();
            if (out().size() >= Url::kNone) return std::nullopt;  // too long for the offsets
            return std::move(url_);
        }
    }
}

std::string UrlParser::parse_path_override(std::string_view input, bool special) {
    UrlParser parser(input, nullptr);
    parser.url_.scheme_type_ = special ? SchemeType::Https : SchemeType::NotSpecial;
    // URL Standard, path-start-state with state override
    if (special) {
        if (parser.c() == '/' || parser.c() == '\\') ++parser.pointer_;
    } else if (parser.c() == kEof) {
        return std::string();
    } else if (parser.c() == '/') {
        ++parser.pointer_;
    }
    // The path state, where '?' and '#' are ordinary code points under a state override.
    std::string& out = parser.out();
    for (;;) {
        const std::size_t segment_start = out.size();
        out += '/';
        std::size_t end = parser.pointer_;
        while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
        percent_encode_append(out, input.substr(parser.pointer_, end - parser.pointer_), kPathSet);
        parser.pointer_ = end;
        const bool slash = end < input.size();
        const std::string_view buffer = std::string_view(out).substr(segment_start + 1);
        if (is_double_dot_path_segment(buffer)) {
            out.resize(segment_start);
            parser.shorten_path();
            if (!slash) out += '/';
        } else if (is_single_dot_path_segment(buffer)) {
            out.resize(segment_start);
            if (!slash) out += '/';
        }
        if (!slash) return out;
        ++parser.pointer_;
    }
}

// URL Standard, concept-basic-url-parser
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    // Remove any leading and trailing C0 control or space, then every ASCII tab or newline.
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
    const InputScan scan = scan_input(input);
    const bool has_tab_or_newline = scan.tab_or_newline;
    const bool has_non_ascii = scan.non_ascii;
    std::string cleaned;
    if (has_tab_or_newline) {
        cleaned.reserve(input.size());
        for (char ch : input) {
            if (!is_ascii_tab_or_newline(static_cast<unsigned char>(ch))) cleaned += ch;
        }
        input = cleaned;
    }
    if (has_non_ascii && !utf8::is_valid(input)) {
        cleaned = utf8::replace_invalid(input);
        input = cleaned;
    }
    return UrlParser(input, base).run();
}

namespace detail {

std::string parse_pathname_override(std::string_view input, bool special) {
    return UrlParser::parse_path_override(input, special);
}

}  // namespace detail

// Getters.

std::uint32_t Url::path_end() const {
    if (query_start_ != kNone) return query_start_;
    if (fragment_start_ != kNone) return fragment_start_;
    return size_u32();
}

std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }

std::string Url::username() const {
    if (!has_host_) return std::string();
    return href_.substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string Url::password() const {
    if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return std::string();
    return href_.substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string Url::host() const {
    if (!has_host_) return std::string();
    return href_.substr(host_start_, authority_end_ - host_start_);
}

std::string Url::hostname() const {
    if (!has_host_) return std::string();
    return href_.substr(host_start_, host_end_ - host_start_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const { return std::string(path_text()); }

std::string_view Url::path_text() const {
    return std::string_view(href_).substr(path_start_, path_end() - path_start_);
}

std::string Url::search() const {
    const auto q = query();
    if (!q || q->empty()) return std::string();
    return "?" + std::string(*q);
}

std::string Url::hash() const {
    const auto f = fragment();
    if (!f || f->empty()) return std::string();
    return "#" + std::string(*f);
}

std::optional<std::string_view> Url::host_text() const {
    if (!has_host_) return std::nullopt;
    return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::optional<std::string_view> Url::query() const {
    if (query_start_ == kNone) return std::nullopt;
    const std::uint32_t end = fragment_start_ != kNone ? fragment_start_ : size_u32();
    return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (fragment_start_ == kNone) return std::nullopt;
    return std::string_view(href_).substr(fragment_start_ + 1);
}

// URL Standard, concept-url-origin
Origin Url::origin_record() const {
    switch (scheme_type_) {
    case SchemeType::Ftp:
    case SchemeType::Http:
    case SchemeType::Https:
    case SchemeType::Ws:
    case SchemeType::Wss:
        return TupleOrigin{std::string(scheme()), hostname(), port_};
    case SchemeType::File:
        return OpaqueOrigin{};
    case SchemeType::NotSpecial:
        break;
    }
    if (scheme() == "blob") {
        const auto path_url = Url::parse(path_text());
        if (path_url && (path_url->scheme_type_ == SchemeType::Http || path_url->scheme_type_ == SchemeType::Https)) {
            return path_url->origin_record();
        }
    }
    return OpaqueOrigin{};
}

std::string Url::origin() const { return serialize_origin(origin_record()); }

// HTML Standard, ascii-serialisation-of-an-origin
std::string serialize_origin(const Origin& origin) {
    const auto* tuple = std::get_if<TupleOrigin>(&origin);
    if (tuple == nullptr) return "null";
    std::string result = tuple->scheme + "://" + tuple->host;
    if (tuple->port) result += ":" + std::to_string(*tuple->port);
    return result;
}

// HTML Standard, same-origin
bool same_origin(const Url& a, const Url& b) {
    const Origin oa = a.origin_record();
    const Origin ob = b.origin_record();
    const auto* ta = std::get_if<TupleOrigin>(&oa);
    const auto* tb = std::get_if<TupleOrigin>(&ob);
    return ta != nullptr && tb != nullptr && *ta == *tb;
}

}  // namespace shell::url
