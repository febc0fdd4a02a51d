// The URL record's getters: every component is a slice of the serialisation.
#include <shell/url.h>

#include <string>
#include <string_view>

namespace shell::url {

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

std::optional<Host> Url::host_record() const {
    if (!has_host_) return std::nullopt;
    return Host::from_serialization(host_kind_, std::string_view(href_).substr(host_start_, host_end_ - host_start_));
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

}  // namespace shell::url
