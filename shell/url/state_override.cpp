// The basic URL parser with a state override, as the URL pattern canonicalisers run it on a
// URL of their own, and the pathname setter's emptying of a path.
#include "parser.h"

#include "percent_encoding.h"

#include <shell/url.h>

#include <optional>
#include <string>
#include <string_view>

namespace shell::url {

using namespace detail;

bool UrlParser::parse_with_state_override(std::string_view input, Url& url, State state_override) {
    std::string storage;
    if (scan_input(input).tab_or_newline) input = remove_tab_or_newline(input, storage);
    UrlParser parser(input, nullptr);
    parser.state_override_ = state_override;
    // What of the serialisation comes before what the state writes: the states append to the
    // component they fill in, the host and the port being set anew.
    std::uint32_t keep = 0;
    const bool file = url.scheme_type_ == SchemeType::File;
    switch (state_override) {
    case State::Hostname:
        if (!url.has_host_ || file) return false;
        keep = url.host_start_;
        parser.written_ = Component::Host;
        break;
    case State::Port:
        if (!url.has_host_ || file) return false;
        keep = url.host_end_;
        parser.written_ = Component::Port;
        break;
    case State::PathStart:
        if (url.opaque_path_) return false;
        keep = url.path_end();
        parser.written_ = Component::Path;
        break;
    case State::Query:
        if (url.query_start_ == Url::kNone) return false;
        keep = url.fragment_start_ != Url::kNone ? url.fragment_start_ : url.size_u32();
        parser.written_ = Component::Query;
        break;
    case State::Fragment:
        if (url.fragment_start_ == Url::kNone) return false;
        keep = url.size_u32();
        parser.written_ = Component::Fragment;
        break;
    default:
        return false;
    }
    parser.original_ = &url;
    parser.url_ = url;
    parser.out().resize(keep);
    auto result = parser.run(state_override);
    if (!result) return false;
    url = std::move(*result);
    return true;
}

void UrlParser::empty_path(Url& url) {
    std::uint32_t start = url.path_start_;
    // A path that is no more does not begin with "//": the "/." before it goes as well.
    if (!url.has_host_ && !url.opaque_path_ && start == url.authority_end_ + 2) start = url.authority_end_;
    const std::uint32_t removed = url.path_end() - start;
    url.href_.erase(start, removed);
    url.path_start_ = start;
    if (url.query_start_ != Url::kNone) url.query_start_ -= removed;
    if (url.fragment_start_ != Url::kNone) url.fragment_start_ -= removed;
}

// After a run with a state override: the components after the one written come back from the
// URL as it was, moved to their new place.
void UrlParser::finish_override() {
    const Url& old = *original_;
    std::uint32_t tail = old.size_u32();
    switch (written_) {
    case Component::Host: tail = old.host_end_; break;
    case Component::Port: tail = old.authority_end_; break;
    case Component::Path: tail = old.path_end(); break;
    case Component::Query: tail = old.fragment_start_ != Url::kNone ? old.fragment_start_ : old.size_u32(); break;
    case Component::Fragment: break;
    }
    const std::uint32_t start = size();
    const auto moved = [&](std::uint32_t offset) { return offset == Url::kNone ? Url::kNone : offset - tail + start; };
    out().append(old.href_, tail);
    if (written_ < Component::Port) url_.authority_end_ = moved(old.authority_end_);
    if (written_ < Component::Path) url_.path_start_ = moved(old.path_start_);
    if (written_ < Component::Query) url_.query_start_ = moved(old.query_start_);
    if (written_ < Component::Fragment) url_.fragment_start_ = moved(old.fragment_start_);
}

}  // namespace shell::url
