// The URL parser, with and without a base. The first byte chooses: even, the rest is parsed on
// its own; odd, the rest is split at its first newline into a base URL and the input parsed
// against it. Every URL the parser gives is ASCII, reads back to the same URL (also against the
// base), and its getters are the pieces of its serialisation.
#include <optional>
#include <string>
#include <string_view>

#include <shell/url.h>

#include "fuzz_check.h"

namespace {

using shell::url::Url;

void check_url(const Url& url) {
    const std::string& href = url.href();
    for (const char c : href) {
        FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "href is not ASCII: %s", href.c_str());
    }

    // URL Standard, url-serializing: parsing a serialised URL gives it back.
    const auto again = Url::parse(href);
    FUZZ_CHECK(again.has_value(), "href does not parse again: %s", href.c_str());
    FUZZ_CHECK(again->href() == href, "href %s parses again as %s", href.c_str(), again->href().c_str());

    // The getters are pieces of the serialisation.
    const std::string protocol = url.protocol();
    FUZZ_CHECK(href.starts_with(protocol), "protocol %s is not at the start of %s", protocol.c_str(),
               href.c_str());
    FUZZ_CHECK(protocol == std::string(url.scheme()) + ":", "protocol %s and scheme disagree in %s",
               protocol.c_str(), href.c_str());
    // href ends with "?" query (when there is one) and "#" fragment (when there is one); search
    // and hash are those, or empty when the query or fragment is empty or null.
    const auto fragment = url.fragment();
    const std::string fragment_text = fragment ? "#" + std::string(*fragment) : std::string();
    FUZZ_CHECK(href.ends_with(fragment_text), "fragment %s is not at the end of %s", fragment_text.c_str(),
               href.c_str());
    FUZZ_CHECK(url.hash() == (fragment_text.size() > 1 ? fragment_text : ""), "hash %s for %s", url.hash().c_str(),
               href.c_str());
    const std::string before_fragment = href.substr(0, href.size() - fragment_text.size());
    const auto query = url.query();
    FUZZ_CHECK(query.has_value() == url.has_query(), "query presence disagrees in %s", href.c_str());
    const std::string query_text = query ? "?" + std::string(*query) : std::string();
    FUZZ_CHECK(before_fragment.ends_with(query_text), "query %s does not end %s before the fragment",
               query_text.c_str(), href.c_str());
    FUZZ_CHECK(url.search() == (query_text.size() > 1 ? query_text : ""), "search %s for %s",
               url.search().c_str(), href.c_str());
    const std::string pathname = url.pathname();
    FUZZ_CHECK(url.path_text() == pathname, "path_text and pathname disagree in %s", href.c_str());
    FUZZ_CHECK(url.has_host() == url.host_text().has_value(), "host presence disagrees in %s", href.c_str());
    // The host record serialises to the host's text, and that text parses back to the same host.
    if (const auto host = url.host_record()) {
        const std::string_view text = *url.host_text();
        FUZZ_CHECK(host->serialize() == text, "the host record of %s serialises otherwise", href.c_str());
        const auto again = text.empty() ? std::optional<shell::url::Host>(shell::url::Host())
                                        : shell::url::Host::parse(text, !url.is_special());
        FUZZ_CHECK(again == host, "the host of %s does not parse back to its record", href.c_str());
    }

    // URL Standard, concept-url-serializer, from the getters.
    const std::string username = url.username();
    const std::string password = url.password();
    const std::string hostname = url.hostname();
    const std::string port = url.port();
    FUZZ_CHECK(url.includes_credentials() == (!username.empty() || !password.empty()),
               "includes_credentials is wrong for %s", href.c_str());
    FUZZ_CHECK(url.host() == (port.empty() ? hostname : hostname + ":" + port), "host %s for %s",
               url.host().c_str(), href.c_str());
    std::string rebuilt = protocol;
    if (url.has_host()) {
        rebuilt += "//";
        if (url.includes_credentials()) {
            rebuilt += username;
            if (!password.empty()) rebuilt += ":" + password;
            rebuilt += "@";
        }
        rebuilt += url.host();
    } else if (!url.has_opaque_path() && pathname.starts_with("//")) {
        rebuilt += "/.";
    }
    rebuilt += pathname + query_text + fragment_text;
    FUZZ_CHECK(rebuilt == href, "the getters make %s, not %s", rebuilt.c_str(), href.c_str());

    // The origin, and that a URL is same-origin with itself exactly when its origin is a tuple.
    const std::string origin = url.origin();
    const bool opaque = std::holds_alternative<shell::url::OpaqueOrigin>(url.origin_record());
    FUZZ_CHECK(opaque == (origin == "null"), "origin %s of %s and its record disagree", origin.c_str(),
               href.c_str());
    FUZZ_CHECK(shell::url::same_origin(url, url) == !opaque, "same_origin(url, url) is wrong for %s",
               href.c_str());
    FUZZ_CHECK(shell::url::serialize_origin(url.origin_record()) == origin, "origin serialisations differ for %s",
               href.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool with_base = data[0] & 1;
    const std::string_view text = fuzz_text(data + 1, size - 1);

    if (!with_base) {
        if (const auto url = Url::parse(text)) check_url(*url);
        return 0;
    }
    const auto [base_text, input, split] = fuzz_split_line(text);
    if (!split) return 0;
    const auto base = Url::parse(base_text);
    if (!base) return 0;
    check_url(*base);
    if (const auto url = Url::parse(input, &*base)) {
        check_url(*url);
        // An absolute URL's serialisation means the same against any base.
        const auto again = Url::parse(url->href(), &*base);
        FUZZ_CHECK(again && again->href() == url->href(), "%s against the base %s gives %s", url->href().c_str(),
                   base->href().c_str(), again ? again->href().c_str() : "a failure");
    }
    return 0;
}
