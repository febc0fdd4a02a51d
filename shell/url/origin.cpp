// Origins of URLs, their serialisation and comparison.
#include <shell/url.h>

#include <string>
#include <variant>

namespace shell::url {

// URL Standard, concept-url-origin
Origin Url::origin_record() const {
    switch (scheme_type_) {
    case SchemeType::Ftp:
    case SchemeType::Http:
    case SchemeType::Https:
    case SchemeType::Ws:
    case SchemeType::Wss:
        return TupleOrigin{std::string(scheme()), host_record().value_or(Host()), port_};
    case SchemeType::File:
        // Left to the implementation by the standard; an opaque origin here.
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
    std::string result = tuple->scheme + "://";
    tuple->host.serialize_to(result);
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
