// URL pattern tests: the cases of urlpatterntestdata.json that use only literal text and "*", and
// the pattern forms the permission lists hold.
#include "wpt_data.h"

#include <shell/url.h>

#include <gtest/gtest.h>
#include <system_gaps.h>

#include <iostream>
#include <string>
#include <string_view>
#include <utility>

namespace shell::url {
namespace {

using nlohmann::json;

// Whether a test case uses only what UrlPattern supports: one constructor string and no base URL,
// holding literal text, escapes and "*" wildcards, but no regular expressions "(...)", no named
// groups ":name", no "{...}" groups and no modifiers after a wildcard.
bool uses_only_literals_and_wildcards(const json& entry) {
    const json& pattern = entry.at("pattern");
    if (!pattern.is_array() || pattern.size() != 1 || !pattern[0].is_string()) return false;
    const std::string text = pattern[0].get<std::string>();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '(' || c == ')' || c == '{' || c == '}') return false;
        const bool name_start = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_' ||
                                next == '$' || static_cast<unsigned char>(next) >= 0x80;
        if (c == ':' && name_start) return false;
        if (c == '*' && (next == '?' || next == '+' || next == '*')) return false;
    }
    return true;
}

TEST(UrlPatternConformance, LiteralAndWildcardCases) {
    std::string error;
    const auto data = testing::load_wpt_json("urlpatterntestdata.json", error);
    ASSERT_TRUE(data) << error;
    int cases = 0, matches = 0, skipped = 0, left_out = 0;
    const std::pair<const char*, const std::string& (UrlPattern::*)() const> getters[] = {
        {"protocol", &UrlPattern::protocol}, {"username", &UrlPattern::username}, {"password", &UrlPattern::password},
        {"hostname", &UrlPattern::hostname}, {"port", &UrlPattern::port},         {"pathname", &UrlPattern::pathname},
        {"search", &UrlPattern::search},     {"hash", &UrlPattern::hash},
    };
    for (const auto& entry : *data) {
        if (!uses_only_literals_and_wildcards(entry)) {
            ++skipped;
            continue;
        }
        const std::string text = entry.at("pattern")[0].get<std::string>();
        if (tovenmark::testing::left_out_without_icu({text})) {
            ++left_out;
            continue;
        }
        ++cases;
        SCOPED_TRACE("pattern \"" + text + "\"");
        const auto pattern = UrlPattern::parse(text);
        const json expected_obj = entry.value("expected_obj", json());
        if (expected_obj == "error") {
            EXPECT_FALSE(pattern) << "expected the pattern to be rejected";
            continue;
        }
        ASSERT_TRUE(pattern) << "rejected";
        for (const auto& [name, getter] : getters) {
            std::string expected = "*";
            if (expected_obj.is_object() && expected_obj.contains(name)) {
                expected = expected_obj.at(name).get<std::string>();
            } else if (entry.contains("exactly_empty_components")) {
                for (const auto& empty : entry.at("exactly_empty_components")) {
                    if (empty == name) expected = "";
                }
            }
            EXPECT_EQ(((*pattern).*getter)(), expected) << "component " << name;
        }
        // Matching: the string inputs (a URL, optionally with a base URL).
        if (!entry.contains("inputs") || !entry.contains("expected_match") || entry.at("expected_match") == "error") {
            continue;
        }
        const json& inputs = entry.at("inputs");
        bool strings = !inputs.empty() && inputs.size() <= 2;
        for (const auto& input : inputs) strings = strings && input.is_string();
        if (!strings) continue;
        ++matches;
        const std::string input = inputs[0].get<std::string>();
        std::optional<Url> base;
        bool base_ok = true;
        if (inputs.size() == 2) {
            base = Url::parse(inputs[1].get<std::string>());
            base_ok = base.has_value();
        }
        const auto url = base_ok ? Url::parse(input, base ? &*base : nullptr) : std::nullopt;
        const bool matched = url && pattern->test(*url);
        EXPECT_EQ(matched, !entry.at("expected_match").is_null()) << "input \"" << input << "\"";
    }
    std::cout << "[ conformance ] urlpatterntestdata.json: " << cases << " cases use only literals and wildcards ("
              << matches << " with a URL to match), " << skipped << " use other pattern syntax";
    if (left_out != 0) std::cout << ", " << left_out << " left out (non-ASCII, and this system has no ICU)";
    std::cout << '\n';
    EXPECT_GT(cases, 0);
}

struct MatchCase {
    std::string_view pattern;
    std::string_view url;
    bool expected;
};

TEST(UrlPattern, PermissionListPatterns) {
    const MatchCase cases[] = {
        // An origin: every page, on the default port only.
        {"https://app.tovenmark.com", "https://app.tovenmark.com", true},
        {"https://app.tovenmark.com", "https://app.tovenmark.com/projects/7?tab=board#card-3", true},
        {"https://app.tovenmark.com", "https://app.tovenmark.com:443/projects", true},
        {"https://app.tovenmark.com", "https://user:pw@app.tovenmark.com/", true},
        {"https://app.tovenmark.com", "https://app.tovenmark.com:8443/", false},
        {"https://app.tovenmark.com", "http://app.tovenmark.com/", false},
        {"https://app.tovenmark.com", "https://api.tovenmark.com/", false},
        {"https://app.tovenmark.com", "https://app.tovenmark.com.evil.example/", false},
        // A wildcard subdomain: one or more labels, not the bare domain.
        {"https://*.tovenmark.com", "https://app.tovenmark.com/a", true},
        {"https://*.tovenmark.com", "https://a.b.tovenmark.com/", true},
        {"https://*.tovenmark.com", "https://tovenmark.com/", false},
        {"https://*.tovenmark.com", "https://eviltovenmark.com/", false},
        {"https://*.tovenmark.com", "https://app.tovenmark.com.evil.example/", false},
        {"https://*.tovenmark.com", "https://app.tovenmark.com:444/", false},
        // Literal parts are canonicalised; the path keeps its case.
        {"HTTPS://App.Tovenmark.COM/Projects/*", "https://app.tovenmark.com/Projects/7", true},
        {"HTTPS://App.Tovenmark.COM/Projects/*", "https://app.tovenmark.com/projects/7", false},
        {"https://bücher.example/*", "https://xn--bcher-kva.example/x", true},
        {"https://app.tovenmark.com/a b", "https://app.tovenmark.com/a%20b", true},
        // A path, search and explicit port.
        {"https://api.tovenmark.com/accounts/*/login/*", "https://api.tovenmark.com/accounts/google/login/?process=login",
         true},
        {"https://api.tovenmark.com/v1/*\\?*", "https://api.tovenmark.com/v1/items?page=2", true},
        {"https://app.tovenmark.com/", "https://app.tovenmark.com/x", false},
        {"https://app.tovenmark.com:*", "https://app.tovenmark.com:8443/", true},
        {"https://app.tovenmark.com:8443/*", "https://app.tovenmark.com:8443/a", true},
        {"https://app.tovenmark.com:443/*", "https://app.tovenmark.com/a", true},
        {"*://app.tovenmark.com/*", "wss://app.tovenmark.com/socket", true},
        {"http://[\\:\\:1]:8080/*", "http://[0:0::1]:8080/", true},  // ":" is escaped in patterns
        {"file:///home/*", "file:///home/user/notes.txt", true},
    };
    for (const auto& c : cases) {
        if (tovenmark::testing::left_out_without_icu({c.pattern, c.url})) continue;
        const auto pattern = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        const auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(pattern->test(*url), c.expected) << c.pattern << " against " << c.url;
    }
}

TEST(UrlPattern, FillsOmittedComponents) {
    const auto origin = UrlPattern::parse("https://App.Tovenmark.com");
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->protocol(), "https");
    EXPECT_EQ(origin->username(), "*");
    EXPECT_EQ(origin->password(), "*");
    EXPECT_EQ(origin->hostname(), "app.tovenmark.com");
    EXPECT_EQ(origin->port(), "");
    EXPECT_EQ(origin->pathname(), "*");
    EXPECT_EQ(origin->search(), "*");
    EXPECT_EQ(origin->hash(), "*");

    const auto with_search = UrlPattern::parse("https://app.tovenmark.com?x=1");
    ASSERT_TRUE(with_search);
    EXPECT_EQ(with_search->pathname(), "/");
    EXPECT_EQ(with_search->search(), "x=1");
    EXPECT_EQ(with_search->hash(), "*");
}

TEST(UrlPattern, ResolvesAgainstABaseUrl) {
    const auto pattern = UrlPattern::parse("../admin/*", "https://app.tovenmark.com/projects/?page=2");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->hostname(), "app.tovenmark.com");
    EXPECT_EQ(pattern->pathname(), "/admin/*");
    EXPECT_TRUE(pattern->test(*Url::parse("https://app.tovenmark.com/admin/users")));
    EXPECT_FALSE(pattern->test(*Url::parse("https://app.tovenmark.com/projects/admin/users")));
    EXPECT_FALSE(UrlPattern::parse("/relative/*")) << "a relative pattern needs a base URL";
}

TEST(UrlPattern, RejectsUnsupportedAndInvalidSyntax) {
    for (std::string_view text : {"https://app.tovenmark.com/projects/:id", "https://app.tovenmark.com/(\\d+)",
                                  "http{s}?://app.tovenmark.com", "https://app.tovenmark.com/*?", "https://*+.a.com",
                                  "https://app.tovenmark.com/a+b", "app.tovenmark.com/path", "https://a b.com/",
                                  "https://app.tovenmark.com:99999/", "http://[::1]/"}) {
        EXPECT_FALSE(UrlPattern::parse(text)) << text;
    }
}

}  // namespace
}  // namespace shell::url
