// The basic URL parser (URL Standard, 4.4 "URL parsing"), writing the serialisation as it goes.
#include "parser.h"

#include "percent_encoding.h"
#include "host.h"
#include "scheme.h"

#include <shell/url.h>
#include <shell/utf8.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace shell::url {

using namespace detail;

namespace {

// URL Standard, 4.1, windows drive letter
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// URL Standard, 4.1, normalized Windows drive letter
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// URL Standard, 4.1, starts with a Windows drive letter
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

// URL Standard, 4.1, single-dot URL path segment
bool is_single_dot_path_segment(std::string_view s) {
    if (s.empty() || s.size() > 3 || (s[0] != '.' && s[0] != '%')) return false;
    return s == "." || equals_ascii_case_insensitive(s, "%2e");
}

// URL Standard, 4.1, double-dot URL path segment
bool is_double_dot_path_segment(std::string_view s) {
    if (s.size() < 2 || s.size() > 6 || (s[0] != '.' && s[0] != '%')) return false;
    return s == ".." || equals_ascii_case_insensitive(s, ".%2e") || equals_ascii_case_insensitive(s, "%2e.") ||
           equals_ascii_case_insensitive(s, "%2e%2e");
}

// URL Standard, c0 control or space (Infra)
bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }

}  // namespace

void UrlParser::set_scheme(std::string_view lowercase_scheme) {
    out().assign(lowercase_scheme);
    set_scheme_fields(lowercase_scheme.size());
}

// The serialisation holds the scheme; appends its ':' and starts a URL without host or path.
void UrlParser::set_scheme_fields(std::size_t scheme_length) {
    out() += ':';
    url_.scheme_end_ = static_cast<std::uint32_t>(scheme_length);
    url_.scheme_type_ = scheme_type(std::string_view(out()).substr(0, scheme_length));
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
    url_.host_kind_ = base.host_kind_;
    url_.username_end_ = base.username_end_;
    url_.host_start_ = base.host_start_;
    url_.host_end_ = base.host_end_;
    url_.authority_end_ = base.authority_end_;
    url_.port_ = base.port_;
    url_.path_start_ = std::min(base.path_start_, end);
    url_.opaque_path_ = base.opaque_path_;
}

// The base's scheme, username, password, host, port, path and query.
void UrlParser::copy_base_through_query() {
    copy_base_through(base_->fragment_start_ != Url::kNone ? base_->fragment_start_ : base_->size_u32());
    url_.query_start_ = base_->query_start_;
}

// The base's scheme, username, password, host and port; the path starts empty.
void UrlParser::copy_base_authority() {
    copy_base_through(base_->authority_end_);
    url_.path_start_ = size();
}

// The relative and file states at '?', '#' or the end of the input: the URL is the base's up to
// its path, with a new query; up to its query, with a new fragment; or, at the end, all of the
// base but its fragment.
UrlParser::State UrlParser::base_path_then_query_or_fragment() {
    if (c() == '?') {
        copy_base_through(base_->path_end());
        begin_query();
        ++pointer_;
        return State::Query;
    }
    copy_base_through_query();
    if (c() == '#') {
        begin_fragment();
        ++pointer_;
        return State::Fragment;
    }
    return State::Done;
}

void UrlParser::begin_authority() {
    out() += "//";
    url_.has_host_ = true;
    url_.host_kind_ = Host::Kind::Empty;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = size();
}

void UrlParser::begin_path() { url_.authority_end_ = url_.path_start_ = size(); }

// The host parser's result goes straight into the serialisation, its kind into the record.
bool UrlParser::write_host(std::string_view buffer, bool is_opaque) {
    const auto kind = parse_host(out(), buffer, is_opaque);
    if (!kind) return false;
    url_.host_kind_ = *kind;
    url_.host_end_ = size();
    return true;
}

// URL Standard, 4.1, shorten a URL's path
void UrlParser::shorten_path() {
    const std::string_view path = std::string_view(out()).substr(url_.path_start_);
    if (is_file() && path.size() == 3 && path[0] == '/' && is_normalized_windows_drive_letter(path.substr(1))) return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) out().resize(url_.path_start_ + slash);
}

// URL Standard, 4.4, scheme start state
UrlParser::State UrlParser::scheme_start_state() {
    if (c() != kEof && is_ascii_alpha(static_cast<unsigned char>(c()))) return State::Scheme;
    return State::NoScheme;
}

// URL Standard, 4.4, scheme state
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

// URL Standard, 4.4, no scheme state
UrlParser::State UrlParser::no_scheme_state() {
    if (base_ == nullptr || (base_->opaque_path_ && c() != '#')) return State::Failure;
    if (base_->opaque_path_ && c() == '#') {
        // The base's scheme, path and query, with an empty fragment.
        copy_base_through_query();
        begin_fragment();
        ++pointer_;
        return State::Fragment;
    }
    if (base_->scheme_type_ != SchemeType::File) return State::Relative;
    return State::File;
}

// URL Standard, 4.4, special relative or authority state
UrlParser::State UrlParser::special_relative_or_authority_state() {
    if (c() == '/' && remaining().starts_with('/')) {
        pointer_ += 2;
        return State::SpecialAuthorityIgnoreSlashes;
    }
    return State::Relative;
}

// URL Standard, 4.4, path or authority state
UrlParser::State UrlParser::path_or_authority_state() {
    if (c() == '/') {
        ++pointer_;
        return State::Authority;
    }
    return State::Path;
}

// URL Standard, 4.4, relative state
UrlParser::State UrlParser::relative_state() {
    const Url& base = *base_;
    const bool special = base.scheme_type_ != SchemeType::NotSpecial;
    if (c() == '/' || (special && c() == '\\')) {
        out().reserve(base.href_.size() + input_.size() + 16);
        set_scheme(base.scheme());
        ++pointer_;
        return State::RelativeSlash;
    }
    if (c() == '?' || c() == '#' || c() == kEof) return base_path_then_query_or_fragment();
    // The base's username, password, host, port and path, less its last segment; the query is null.
    copy_base_through(base.path_end());
    shorten_path();
    return State::Path;
}

// URL Standard, 4.4, relative slash state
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

// URL Standard, 4.4, special authority slashes state
UrlParser::State UrlParser::special_authority_slashes_state() {
    if (c() == '/' && remaining().starts_with('/')) pointer_ += 2;
    return State::SpecialAuthorityIgnoreSlashes;
}

// URL Standard, 4.4, special authority ignore slashes state
UrlParser::State UrlParser::special_authority_ignore_slashes_state() {
    while (c() == '/' || c() == '\\') ++pointer_;
    return State::Authority;
}

// URL Standard, 4.4, authority state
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

// URL Standard, 4.4, host state and hostname state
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
    if (port_follows) {
        if (buffer.empty()) return State::Failure;  // host-missing
        // The hostname state as state override sets the host alone.
        if (state_override_ == State::Hostname) return State::Failure;
    } else {
        if (is_special() && buffer.empty()) return State::Failure;  // host-missing
        // Under a state override, an empty host cannot take the place of one with credentials or a port.
        if (overridden() && buffer.empty() && (url_.includes_credentials() || url_.port_)) return State::Failure;
    }
    if (!write_host(buffer, !is_special())) return State::Failure;
    pointer_ = end;
    if (port_follows) {
        ++pointer_;
        return State::Port;
    }
    if (overridden()) return State::Done;
    begin_path();
    return State::PathStart;
}

// URL Standard, 4.4, port state
UrlParser::State UrlParser::port_state() {
    std::size_t end = pointer_;
    std::uint32_t port = 0;
    while (end < input_.size() && is_ascii_digit(static_cast<unsigned char>(input_[end]))) {
        port = port * 10 + static_cast<std::uint32_t>(input_[end] - '0');
        if (port > std::numeric_limits<std::uint16_t>::max()) return State::Failure;  // port-out-of-range
        ++end;
    }
    // Under a state override the port ends at any code point but a digit.
    if (!overridden() && !ends_authority(end < input_.size() ? static_cast<unsigned char>(input_[end]) : kEof)) {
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
    } else if (overridden()) {
        return State::Failure;  // no digits
    }
    pointer_ = end;
    if (overridden()) {
        url_.authority_end_ = size();
        return State::Done;
    }
    begin_path();
    return State::PathStart;
}

// URL Standard, 4.4, file state
UrlParser::State UrlParser::file_state() {
    set_scheme("file");
    begin_authority();  // the host is the empty string
    if (c() == '/' || c() == '\\') {
        ++pointer_;
        return State::FileSlash;
    }
    if (base_ != nullptr && base_->scheme_type_ == SchemeType::File) {
        if (c() == '?' || c() == '#' || c() == kEof) return base_path_then_query_or_fragment();
        // The base's host and path; the query is null.
        copy_base_through(base_->path_end());
        if (!starts_with_windows_drive_letter(input_.substr(pointer_))) {
            shorten_path();
        } else {
            out().resize(url_.path_start_);  // file-invalid-Windows-drive-letter: the path is emptied
        }
        return State::Path;
    }
    begin_path();
    return State::Path;
}

// URL Standard, 4.4, file slash state
UrlParser::State UrlParser::file_slash_state() {
    if (c() == '/' || c() == '\\') {
        ++pointer_;
        return State::FileHost;
    }
    if (base_ != nullptr && base_->scheme_type_ == SchemeType::File) {
        const Url& base = *base_;
        out().append(base.href_, base.host_start_, base.host_end_ - base.host_start_);
        url_.host_kind_ = base.host_kind_;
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

// URL Standard, 4.4, file host state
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
        if (!write_host(buffer, false)) return State::Failure;
        if (url_.host_text() == "localhost") {
            out().resize(url_.host_start_);
            url_.host_kind_ = Host::Kind::Empty;
            url_.host_end_ = size();
        }
    }
    begin_path();
    return State::PathStart;
}

// URL Standard, 4.4, path start state
UrlParser::State UrlParser::path_start_state() {
    if (is_special()) {
        if (c() == '/' || c() == '\\') ++pointer_;
        return State::Path;
    }
    if (!overridden()) {
        if (const auto next = start_query_or_fragment(c())) return *next;
    }
    if (c() != kEof) {
        if (c() == '/') ++pointer_;
        return State::Path;
    }
    // Under a state override, a URL without a host gets the empty path segment.
    if (overridden() && !url_.has_host_) out() += '/';
    return State::Done;
}

// URL Standard, 4.4, path state
// Each segment is percent-encoded straight into the serialisation after its '/', then checked
// for the dot segments and the drive letter quirk. Under a state override '?' and '#' belong to
// the path.
UrlParser::State UrlParser::path_state() {
    const bool special = is_special();
    const std::uint16_t stop = kAuthorityEndClass | (special ? kBackslashClass : 0);
    const bool query_and_fragment_in_path = overridden();
    for (;;) {
        const std::size_t segment_start = out().size();
        out() += '/';
        std::size_t end = pointer_;
        std::size_t run = pointer_;
        for (; end < input_.size(); ++end) {
            const auto ch = static_cast<unsigned char>(input_[end]);
            if (!(char_class(ch) & kPathSpecialClass)) continue;  // the common case: copied as it is
            if ((char_class(ch) & stop) && !(query_and_fragment_in_path && (ch == '?' || ch == '#'))) break;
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
        if (const auto next = start_query_or_fragment(ch)) return *next;
        if (ch == kEof) return State::Done;
        ++pointer_;
    }
}

// URL Standard, 4.4, opaque path state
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
    if (const auto next = start_query_or_fragment(c())) return *next;
    return State::Done;
}

// URL Standard, 4.4, query state
// Under a state override '#' belongs to the query.
UrlParser::State UrlParser::query_state() {
    std::size_t end = overridden() ? std::string_view::npos : input_.find('#', pointer_);
    if (end == std::string_view::npos) end = input_.size();
    percent_encode_append(out(), input_.substr(pointer_, end - pointer_), is_special() ? kSpecialQuerySet : kQuerySet);
    pointer_ = end;
    if (const auto next = start_query_or_fragment(c())) return *next;
    return State::Done;
}

// URL Standard, 4.4, fragment state
UrlParser::State UrlParser::fragment_state() {
    percent_encode_append(out(), input_.substr(pointer_), kFragmentSet);
    pointer_ = input_.size();
    return State::Done;
}

// URL Standard, 4.5 "URL serializing": a path that would begin with "//" on a URL without a
// host gets "/." before it, so that it does not read as an authority.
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

std::optional<Url> UrlParser::run(State state) {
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
        case State::Host: case State::Hostname: state = host_state(); break;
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
            if (overridden()) finish_override();
            finish();
            if (out().size() >= Url::kNone) return std::nullopt;  // too long for the offsets
            return std::move(url_);
        }
    }
}

std::optional<Url> UrlParser::parse(std::string_view input, const Url* base) {
    return UrlParser(input, base).run(State::SchemeStart);
}

// URL Standard, 4.4, basic URL parser, without url or state override.
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    // Remove any leading and trailing C0 control or space, then every ASCII tab or newline.
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
    const InputScan scan = scan_input(input);
    std::string storage;
    if (scan.tab_or_newline) input = remove_tab_or_newline(input, storage);
    // The standard's input is code points; ill-formed UTF-8 reads as U+FFFD.
    std::string replaced;
    if (scan.non_ascii && !utf8::is_valid(input)) {
        replaced = utf8::replace_invalid(input);
        input = replaced;
    }
    return UrlParser::parse(input, base);
}

}  // namespace shell::url
