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
