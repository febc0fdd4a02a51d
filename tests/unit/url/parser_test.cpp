// Unit tests of the basic URL parser's state-override entry and of emptying a URL's path (the
// overridden component changes, everything around it stays), and of the special-scheme lookup.
#include "parser.h"
#include "scheme.h"

#include <shell/url.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace shell::url {
namespace {

using State = UrlParser::State;

struct OverrideCase {
    std::string_view url;
    State state;
    std::string_view input;
    std::optional<std::string_view> href;  // nullopt: the parser fails and the URL stays as it was
};

TEST(UrlParserStateOverride, ChangesOneComponentAndKeepsTheOthers) {
    const OverrideCase cases[] = {
        // The hostname state: the host alone, up to the first '/', '?', '#' or (special) '\'.
        {"https://user@old.example:8080/p?q#f", State::Hostname, "New.Example", "https://user@new.example:8080/p?q#f"},
        {"https://old.example/p", State::Hostname, "b.example/ignored?x", "https://b.example/p"},
        {"https://old.example/p", State::Hostname, "b.example\\x", "https://b.example/p"},
        {"https://old.example/p", State::Hostname, "ex\tample.com", "https://example.com/p"},
        {"https://old.example/p", State::Hostname, "[::1]", "https://[::1]/p"},
        {"https://old.example/p", State::Hostname, "a.example:1", std::nullopt},
        {"https://old.example/p", State::Hostname, "", std::nullopt},
        {"https://old.example/p", State::Hostname, "a b", std::nullopt},
        {"foo://old/x", State::Hostname, "", "foo:///x"},
        {"foo://old:1/x", State::Hostname, "", std::nullopt},  // an empty host cannot keep a port
        {"file:///x", State::Hostname, "a", std::nullopt},      // not for file URLs
        // The port state: leading digits, a default port becomes null.
        {"https://a.example/p?q", State::Port, "8080abc", "https://a.example:8080/p?q"},
        {"https://a.example:8080/p", State::Port, "443", "https://a.example/p"},
        {"https://a.example:8080/p", State::Port, "0081", "https://a.example:81/p"},
        {"https://a.example/p", State::Port, "x1", std::nullopt},
        {"https://a.example/p", State::Port, "65536", std::nullopt},
        // The path start state appends to the path; '?' and '#' belong to it.
        {"https://a.example/dir/?q#f", State::PathStart, "a/../b?c#d", "https://a.example/dir//b%3Fc%23d?q#f"},
        {"https://a.example/dir", State::PathStart, "\\x", "https://a.example/dir/x"},
        {"data:text", State::PathStart, "x", std::nullopt},  // an opaque path
        // The query and fragment states: '#' belongs to the query.
        {"https://a.example/?#f", State::Query, "x y#z'", "https://a.example/?x%20y%23z%27#f"},
        {"foo://a/?", State::Query, "'", "foo://a/?'"},
        {"https://a.example/p", State::Query, "x", std::nullopt},  // the query is null
        {"https://a.example/#", State::Fragment, "a b#c", "https://a.example/#a%20b#c"},
        // A state no override of this kind starts in.
        {"https://a.example/", State::Scheme, "http", std::nullopt},
    };
    for (const OverrideCase& c : cases) {
        const Url before = *Url::parse(c.url);
        Url url = before;
        const bool parsed = UrlParser::parse_with_state_override(c.input, url, c.state);
        EXPECT_EQ(parsed, c.href.has_value()) << c.url << " with " << c.input;
        EXPECT_EQ(url.href(), c.href.value_or(before.href())) << c.url << " with " << c.input;
        // The offsets of the components around the changed one moved with it.
        const auto reparsed = Url::parse(url.href());
        ASSERT_TRUE(reparsed) << url.href();
        EXPECT_EQ(url.host(), reparsed->host()) << url.href();
        EXPECT_EQ(url.port_number(), reparsed->port_number()) << url.href();
        EXPECT_EQ(url.pathname(), reparsed->pathname()) << url.href();
        EXPECT_EQ(url.query(), reparsed->query()) << url.href();
        EXPECT_EQ(url.fragment(), reparsed->fragment()) << url.href();
    }
}

struct HostKindOverrideCase {
    std::string_view url;
    State state;
    std::string_view input;
    Host::Kind kind;
};

TEST(UrlParserStateOverride, TheHostRecordTakesTheKindOfTheNewHostAndKeepsItOtherwise) {
    const HostKindOverrideCase cases[] = {
        {"https://old.example/p", State::Hostname, "[::1]", Host::Kind::Ipv6},
        {"http://[::1]/p", State::Hostname, "0x0A.1", Host::Kind::Ipv4},
        {"http://10.0.0.1/", State::Hostname, "Example.com", Host::Kind::Domain},
        {"foo://old/x", State::Hostname, "", Host::Kind::Empty},
        {"http://[::1]/", State::Port, "81", Host::Kind::Ipv6},
        {"http://10.0.0.1/", State::PathStart, "x", Host::Kind::Ipv4},
    };
    for (const HostKindOverrideCase& c : cases) {
        Url url = *Url::parse(c.url);
        ASSERT_TRUE(UrlParser::parse_with_state_override(c.input, url, c.state)) << c.url << " with " << c.input;
        const auto host = url.host_record();
        ASSERT_TRUE(host) << url.href();
        EXPECT_EQ(host->kind(), c.kind) << url.href();
        EXPECT_EQ(host, Url::parse(url.href())->host_record()) << url.href();
    }
}

TEST(UrlParserEmptyPath, RemovesThePathAndTheDotBeforeIt) {
    Url url = *Url::parse("https://a.example/some/path?q#f");
    UrlParser::empty_path(url);
    EXPECT_EQ(url.href(), "https://a.example?q#f");
    EXPECT_EQ(url.pathname(), "");
    EXPECT_EQ(url.query(), "q");
    EXPECT_EQ(url.fragment(), "f");
    ASSERT_TRUE(UrlParser::parse_with_state_override("/x", url, State::PathStart));
    EXPECT_EQ(url.href(), "https://a.example/x?q#f");

    // A host-less path that begins with "//" has "/." before it, which goes with the path.
    Url dotted = *Url::parse("web+demo:/.//not-a-host/");
    ASSERT_EQ(dotted.href(), "web+demo:/.//not-a-host/");
    UrlParser::empty_path(dotted);
    EXPECT_EQ(dotted.href(), "web+demo:");
    EXPECT_EQ(dotted.pathname(), "");
}

TEST(SpecialSchemes, FindsEachByItsExactLowercaseName) {
    for (const detail::SpecialScheme& special : detail::kSpecialSchemes) {
        EXPECT_EQ(detail::find_special_scheme(special.name), &special) << special.name;
        EXPECT_EQ(detail::scheme_type(special.name), special.type) << special.name;
        EXPECT_EQ(detail::default_port(special.type), special.default_port) << special.name;
    }
    for (std::string_view other : {"", "h", "htt", "httpss", "HTTP", "http:", "wsss", "fil", "ftp "}) {
        EXPECT_EQ(detail::find_special_scheme(other), nullptr) << other;
        EXPECT_EQ(detail::scheme_type(other), detail::SchemeType::NotSpecial) << other;
    }
    EXPECT_EQ(detail::default_port(detail::SchemeType::NotSpecial), std::nullopt);
    EXPECT_EQ(detail::default_port(detail::SchemeType::File), std::nullopt);
}

}  // namespace
}  // namespace shell::url
