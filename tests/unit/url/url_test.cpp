// Unit tests of the URL record accessors, origins and the form-urlencoded byte serializer.
#include <shell/url.h>

#include <gtest/gtest.h>
#include <system_gaps.h>

#include <optional>
#include <string>
#include <string_view>

namespace shell::url {
namespace {

Url parse_or_die(std::string_view input, const Url* base = nullptr) {
    auto url = Url::parse(input, base);
    if (!url) throw std::runtime_error("does not parse: " + std::string(input));
    return *url;
}

struct SameOriginCase {
    std::string_view a, b;
    bool expected;
};

TEST(SameOrigin, ComparesSchemeHostAndPortWithDefaults) {
    const SameOriginCase cases[] = {
        {"https://app.tovenmark.com/projects/7", "https://app.tovenmark.com:443/settings", true},
        {"http://example.com/", "http://example.com:80/x?y#z", true},
        {"ws://example.com/", "ws://example.com:80/", true},
        {"https://EXAMPLE.com/", "https://example.com/", true},
        {"http://[::1]/", "http://[0:0::1]:80/", true},
        {"http://127.1/", "http://127.0.0.1/", true},
        {"https://user:secret@example.com/", "https://example.com/", true},
        {"blob:https://example.com/0a1b", "https://example.com/", true},
        {"http://example.com/", "https://example.com/", false},
        {"https://example.com/", "https://example.com:8443/", false},
        {"http://example.com:443/", "https://example.com/", false},
        {"https://a.example.com/", "https://b.example.com/", false},
        {"ws://example.com/", "http://example.com/", false},
        {"https://xn--bcher-kva.example/", "https://bücher.example/", true},
    };
    for (const auto& c : cases) {
        if (tovenmark::testing::left_out_without_icu({c.a, c.b})) continue;
        const Url a = parse_or_die(c.a);
        const Url b = parse_or_die(c.b);
        EXPECT_EQ(same_origin(a, b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(same_origin(b, a), c.expected) << c.b << " vs " << c.a;
    }
}

TEST(SameOrigin, OpaqueOriginEqualsNothingNotEvenItself) {
    for (std::string_view input : {"data:text/plain,hi", "file:///etc/hosts", "about:blank", "mailto:a@example.com",
                                   "foo://example.com/", "blob:ftp://example.com/x", "blob:not-a-url"}) {
        const Url url = parse_or_die(input);
        EXPECT_TRUE(std::holds_alternative<OpaqueOrigin>(url.origin_record())) << input;
        EXPECT_EQ(url.origin(), "null") << input;
        EXPECT_FALSE(same_origin(url, url)) << input;
        EXPECT_FALSE(same_origin(url, parse_or_die(input))) << input;
    }
}

TEST(Origin, SerialisesTupleOrigins) {
    EXPECT_EQ(parse_or_die("https://app.tovenmark.com:8443/a?b#c").origin(), "https://app.tovenmark.com:8443");
    EXPECT_EQ(parse_or_die("http://[::1]:80/").origin(), "http://[::1]");
    EXPECT_EQ(serialize_origin(TupleOrigin{"wss", *Host::parse("example.com"), 444}), "wss://example.com:444");
    EXPECT_EQ(serialize_origin(OpaqueOrigin{}), "null");
}

TEST(FormUrlencode, EncodesEveryByteButAlphanumericsAndStarDashDotUnderscore) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://api.example.com/accounts/google/login/?process=login",
         "https%3A%2F%2Fapi.example.com%2Faccounts%2Fgoogle%2Flogin%2F%3Fprocess%3Dlogin"},
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b  c", "a+b++c"},
        {"+%&=", "%2B%25%26%3D"},
        {"~!'()", "%7E%21%27%28%29"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string_view("\0\x7F\xFF", 3), "%00%7F%FF"},
        {"\n\t", "%0A%09"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(form_urlencode(input), expected) << input;
}

// The record accessors of one parsed URL.
struct RecordCase {
    std::string_view input;
    std::string_view scheme;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    bool special;
    bool opaque_path;
    std::string_view path;
};

TEST(UrlRecord, AccessorsReflectTheParsedRecord) {
    const RecordCase cases[] = {
        {"https://user:pw@App.Tovenmark.com:8443/p/a?q=1#frag", "https", "app.tovenmark.com", 8443, "q=1", "frag",
         true, false, "/p/a"},
        {"HTTPS://example.com:443/?", "https", "example.com", std::nullopt, "", std::nullopt, true, false, "/"},
        {"http://[::FFFF:127.0.0.1]:81", "http", "[::ffff:7f00:1]", 81, std::nullopt, std::nullopt, true, false, "/"},
        {"http://0x7F.1/#", "http", "127.0.0.1", std::nullopt, std::nullopt, "", true, false, "/"},
        {"mailto:someone@example.com?subject=hi", "mailto", std::nullopt, std::nullopt, "subject=hi", std::nullopt,
         false, true, "someone@example.com"},
        {"foo://Host:0/a/../b", "foo", "Host", 0, std::nullopt, std::nullopt, false, false, "/b"},
        {"foo:/.//not-a-host/", "foo", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false,
         "//not-a-host/"},
        {"file:///C|/x", "file", "", std::nullopt, std::nullopt, std::nullopt, true, false, "/C:/x"},
        {"file://localhost/etc", "file", "", std::nullopt, std::nullopt, std::nullopt, true, false, "/etc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Url url = parse_or_die(c.input);
        EXPECT_EQ(url.scheme(), c.scheme);
        EXPECT_EQ(url.has_host(), c.host.has_value());
        EXPECT_EQ(url.host_text(), c.host);
        EXPECT_EQ(url.port_number(), c.port);
        EXPECT_EQ(url.has_query(), c.query.has_value());
        EXPECT_EQ(url.query(), c.query);
        EXPECT_EQ(url.fragment(), c.fragment);
        EXPECT_EQ(url.is_special(), c.special);
        EXPECT_EQ(url.has_opaque_path(), c.opaque_path);
        EXPECT_EQ(url.path_text(), c.path);
        EXPECT_EQ(url.pathname(), c.path);
        // Getters and record agree.
        EXPECT_EQ(url.protocol(), std::string(c.scheme) + ":");
        EXPECT_EQ(url.hostname(), std::string(c.host.value_or("")));
        EXPECT_EQ(url.port(), c.port ? std::to_string(*c.port) : "");
        EXPECT_EQ(url.search(), c.query && !c.query->empty() ? "?" + std::string(*c.query) : "");
        EXPECT_EQ(url.hash(), c.fragment && !c.fragment->empty() ? "#" + std::string(*c.fragment) : "");
    }
}

TEST(UrlRecord, CredentialsAndOriginRecord) {
    const Url url = parse_or_die("https://user:pw@App.Tovenmark.com:8443/p");
    EXPECT_TRUE(url.includes_credentials());
    EXPECT_EQ(url.username(), "user");
    EXPECT_EQ(url.password(), "pw");
    EXPECT_EQ(std::get<TupleOrigin>(url.origin_record()), (TupleOrigin{"https", *Host::parse("app.tovenmark.com"), 8443}));
    EXPECT_FALSE(parse_or_die("https://example.com/").includes_credentials());
    const Url password_only = parse_or_die("https://:pw@example.com/");
    EXPECT_TRUE(password_only.includes_credentials());
    EXPECT_EQ(password_only.username(), "");
    EXPECT_EQ(password_only.password(), "pw");
    EXPECT_FALSE(parse_or_die("https://:@example.com/").includes_credentials());
}

TEST(UrlParse, ResolvesAgainstABase) {
    const Url base = parse_or_die("https://app.tovenmark.com/projects/7/board?view=list#top");
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"../8", "https://app.tovenmark.com/projects/8"},
        {"?view=grid", "https://app.tovenmark.com/projects/7/board?view=grid"},
        {"#bottom", "https://app.tovenmark.com/projects/7/board?view=list#bottom"},
        {"", "https://app.tovenmark.com/projects/7/board?view=list"},
        {"//api.tovenmark.com/v1", "https://api.tovenmark.com/v1"},
        {"/accounts/login/", "https://app.tovenmark.com/accounts/login/"},
        {"\\\\cdn.tovenmark.com\\x", "https://cdn.tovenmark.com/x"},
        {"http:x", "http://x/"},
    };
    for (const auto& [input, expected] : cases) {
        const auto url = Url::parse(input, &base);
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(url->href(), expected) << input;
    }
    EXPECT_FALSE(Url::parse("relative/path"));
    const Url opaque = parse_or_die("mailto:x@example.com");
    EXPECT_FALSE(Url::parse("other", &opaque));
    EXPECT_EQ(parse_or_die("#f", &opaque).href(), "mailto:x@example.com#f");
}

// Hosts are values: how a host was written makes no difference, its kind does.
struct HostPairCase {
    std::string_view a;
    bool a_opaque;
    std::string_view b;
    bool b_opaque;
    bool same;
};

TEST(Host, EqualWhenTheSameHostHoweverWrittenAndNeverAcrossKinds) {
    const HostPairCase cases[] = {
        {"EXAMPLE.com", false, "example.com", false, true},
        {"ex%41mple.com", false, "example.com", false, true},
        {"0x7F.1", false, "127.0.0.1", false, true},
        {"2130706433", false, "127.0.0.1", false, true},
        {"[0:0:0:0:0:0:0:1]", false, "[::1]", false, true},
        {"[::FFFF:127.0.0.1]", false, "[::ffff:7f00:1]", false, true},
        {"bücher.example", false, "xn--bcher-kva.example", false, true},
        {"Host", true, "Host", true, true},
        {"[::1]", true, "[0::1]", false, true},  // brackets are an IPv6 address in any URL
        // An opaque host keeps its letter case; a domain and an opaque host of the same text, an
        // IPv4 address and the IPv6 address that maps it, are different hosts.
        {"Host", true, "host", true, false},
        {"example.com", false, "example.com", true, false},
        {"127.0.0.1", false, "[::ffff:7f00:1]", false, false},
        {"127.0.0.1", false, "127.0.0.1", true, false},
        {"", true, "a", true, false},
    };
    for (const HostPairCase& c : cases) {
        if (tovenmark::testing::left_out_without_icu({c.a, c.b})) continue;
        const auto a = Host::parse(c.a, c.a_opaque);
        const auto b = Host::parse(c.b, c.b_opaque);
        ASSERT_TRUE(a && b) << c.a << " vs " << c.b;
        EXPECT_EQ(*a == *b, c.same) << c.a << " vs " << c.b;
        // Equal hosts serialise alike; the serialisations of hosts of different kinds may still
        // be alike, so text can't tell them apart.
        if (c.same) EXPECT_EQ(a->serialize(), b->serialize()) << c.a << " vs " << c.b;
    }
}

struct HostKindCase {
    std::string_view input;
    bool opaque;
    Host::Kind kind;
    std::string_view serialised;
};

TEST(Host, ParsesEachKindAndSerialisesIt) {
    const HostKindCase cases[] = {
        {"App.Tovenmark.COM", false, Host::Kind::Domain, "app.tovenmark.com"},
        {"192.168.0.300", false, Host::Kind::Domain, ""},  // ends in a number but isn't an address: fails
        {"0300.0250.1", false, Host::Kind::Ipv4, "192.168.0.1"},
        {"[2001:DB8::0:1]", false, Host::Kind::Ipv6, "[2001:db8::1]"},
        {"[1:0:0:2:0:0:0:3]", false, Host::Kind::Ipv6, "[1:0:0:2::3]"},
        {"[::1]", true, Host::Kind::Ipv6, "[::1]"},  // brackets are an IPv6 address in any URL
        {"Caf\xC3\xA9 x", true, Host::Kind::Opaque, ""},  // a space is forbidden
        {"Caf\xC3\xA9", true, Host::Kind::Opaque, "Caf%C3%A9"},
        {"", true, Host::Kind::Empty, ""},
    };
    for (const HostKindCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto host = Host::parse(c.input, c.opaque);
        if (c.serialised.empty() && c.kind != Host::Kind::Empty) {
            EXPECT_FALSE(host);
            continue;
        }
        ASSERT_TRUE(host);
        EXPECT_EQ(host->kind(), c.kind);
        EXPECT_EQ(host->serialize(), c.serialised);
        EXPECT_EQ(host->name().empty(), c.kind != Host::Kind::Domain && c.kind != Host::Kind::Opaque);
        EXPECT_EQ(host->ipv4_address().has_value(), c.kind == Host::Kind::Ipv4);
        EXPECT_EQ(host->ipv6_address().has_value(), c.kind == Host::Kind::Ipv6);
    }
    EXPECT_EQ(Host::parse("0300.0250.1")->ipv4_address(), 0xC0A80001u);
    EXPECT_EQ(Host::parse("[2001:db8::1]")->ipv6_address(), (Host::Ipv6Address{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Host::ipv4(0x7F000001).serialize(), "127.0.0.1");
    EXPECT_EQ(Host::ipv6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}).serialize(), "[::ffff:7f00:1]");
}

// A URL's host record, however the parser came by the host (parsed, taken from the base, emptied
// for a file URL's "localhost"), and the origin that holds it.
struct HostRecordCase {
    std::string_view input;
    std::optional<std::string_view> base;
    std::optional<Host::Kind> kind;  // nullopt: the host is null
};

TEST(UrlRecord, HostRecordHasTheKindOfTheHostParsedOrTakenFromTheBase) {
    const HostRecordCase cases[] = {
        {"https://Example.com/", std::nullopt, Host::Kind::Domain},
        {"http://0x7F.1:8080/", std::nullopt, Host::Kind::Ipv4},
        {"http://[::1]/", std::nullopt, Host::Kind::Ipv6},
        {"foo://Host/x", std::nullopt, Host::Kind::Opaque},
        {"foo:///x", std::nullopt, Host::Kind::Empty},
        {"mailto:a@example.com", std::nullopt, std::nullopt},
        {"file://localhost/etc", std::nullopt, Host::Kind::Empty},
        {"file://10.0.0.1/share", std::nullopt, Host::Kind::Ipv4},
        // Relative references keep the base's host, and with it its kind.
        {"../x?y", "http://127.0.0.1/a/b", Host::Kind::Ipv4},
        {"?q", "http://[::1]/a", Host::Kind::Ipv6},
        {"#f", "foo://Host/a", Host::Kind::Opaque},
        {"/y", "file://10.0.0.1/a", Host::Kind::Ipv4},
        {"y", "file://10.0.0.1/a", Host::Kind::Ipv4},
        {"//[::2]/", "http://127.0.0.1/a", Host::Kind::Ipv6},
        {"//localhost/", "file://10.0.0.1/a", Host::Kind::Empty},
    };
    for (const HostRecordCase& c : cases) {
        SCOPED_TRACE(c.input);
        const std::optional<Url> base = c.base ? std::optional<Url>(parse_or_die(*c.base)) : std::nullopt;
        const Url url = parse_or_die(c.input, base ? &*base : nullptr);
        const auto host = url.host_record();
        ASSERT_EQ(host.has_value(), c.kind.has_value());
        if (!host) continue;
        EXPECT_EQ(host->kind(), *c.kind);
        EXPECT_EQ(host->serialize(), url.host_text());
        // The same URL parsed from its serialisation has the same host, and the same origin.
        const Url again = parse_or_die(url.href());
        EXPECT_EQ(again.host_record(), host);
        EXPECT_EQ(same_origin(url, again), !std::holds_alternative<OpaqueOrigin>(url.origin_record()));
    }
}

TEST(Origin, HoldsTheHostAsAValue) {
    const auto origin = std::get<TupleOrigin>(parse_or_die("http://0x7F.1:8080/").origin_record());
    EXPECT_EQ(origin.host, Host::ipv4(0x7F000001));
    EXPECT_EQ(origin.host.kind(), Host::Kind::Ipv4);
    EXPECT_EQ(std::get<TupleOrigin>(parse_or_die("https://[::1]/").origin_record()).host,
              Host::ipv6({0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(serialize_origin(TupleOrigin{"http", Host::ipv6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}), 81}),
              "http://[::ffff:7f00:1]:81");
}

TEST(DomainToAscii, MapsAndRejects) {
    TOVENMARK_SKIP_WITHOUT_ICU();
    EXPECT_EQ(domain_to_ascii("App.Tovenmark.COM"), "app.tovenmark.com");
    EXPECT_EQ(domain_to_ascii("Bücher.de"), "xn--bcher-kva.de");
    EXPECT_EQ(domain_to_ascii("faß.de"), "xn--fa-hia.de");  // nontransitional
    EXPECT_EQ(domain_to_ascii("-x.ß"), "-x.xn--zca");      // CheckHyphens off
    EXPECT_EQ(domain_to_ascii("x..ß"), "x..xn--zca");      // VerifyDnsLength off
    EXPECT_EQ(domain_to_ascii("xn--a"), "xn--a");          // ASCII input is only lowercased
    EXPECT_FALSE(domain_to_ascii("xn--a.ß"));              // ... but not when any part is not ASCII
    EXPECT_FALSE(domain_to_ascii("\u200D.example"));       // CheckJoiners
    EXPECT_FALSE(domain_to_ascii("\u064Aa"));              // CheckBidi
    EXPECT_FALSE(domain_to_ascii("a b"));                  // forbidden domain code point
    EXPECT_FALSE(domain_to_ascii("\u00AD"));               // maps to nothing: empty
}

}  // namespace
}  // namespace shell::url
