// The bounded JSON reader: the document as a page's JSON.parse would read it, a clear refusal past
// each limit, and the choice of what a repeated key means.
#include <gtest/gtest.h>

#include <string>

#include <shell/util/json.h>

namespace {

using shell::DuplicateKeys;
using shell::Json;
using shell::JsonError;
using shell::JsonLimits;
using shell::parse_json;

TEST(ParseJson, ReadsDocumentsAsTheyAre) {
    const char* texts[] = {
        R"({"b": 1, "a": [true, null, 2.5, -3, "x\u00e9"], "c": {"d": {}}})",
        " [1, [2, [3]]] ",
        "\"text\"",
        "18446744073709551615",
    };
    for (const char* text : texts) {
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().text;
        EXPECT_EQ(*parsed, Json::parse(text)) << text;
        EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << "members keep their order: " << text;
    }
}

TEST(ParseJson, ALaterMemberWinsInTheEarlierOnesPlace) {
    auto parsed = parse_json(R"({"a": 1, "b": 2, "a": {"x": 3}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dump(), R"({"a":{"x":3},"b":2})");

    // Refused at the top level only; inside, the later one wins there too.
    const auto top = DuplicateKeys::refused_at_top_level;
    auto twice = parse_json(R"({"server": "staging", "server": "custom"})", {}, top);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind, JsonError::Kind::duplicate_key);
    EXPECT_EQ(twice.error().text, "the key \"server\" occurs twice");
    auto nested = parse_json(R"({"x": {"a": 1, "a": 2}, "y": [{"b": 1, "b": 2}], "server": "staging"})", {}, top);
    ASSERT_TRUE(nested) << nested.error().text;
    EXPECT_EQ(nested->dump(), R"({"x":{"a":2},"y":[{"b":2}],"server":"staging"})");
}

TEST(ParseJson, RefusesWhatIsPastALimitOrNoJson) {
    const JsonLimits limits{.bytes = 1000, .depth = 4, .keys = 3};
    struct Case {
        std::string name;
        std::string text;
        JsonError::Kind kind;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"too long", std::string(1001, ' '), JsonError::Kind::past_a_limit, "the text is longer than 1000 bytes"},
        {"too deep", "[[[[[]]]]]", JsonError::Kind::past_a_limit,
         "arrays and objects are nested deeper than 4 levels"},
        {"too many keys", R"({"a": 1, "b": {"c": 2, "d": 3}})", JsonError::Kind::past_a_limit,
         "there are more than 3 keys"},
        {"the same key counts each time", R"({"a": 1, "a": 2, "a": 3, "a": 4})", JsonError::Kind::past_a_limit,
         "there are more than 3 keys"},
        {"truncated", R"({"a": [1, 2)", JsonError::Kind::not_json, "the text is not valid JSON (at byte "},
        {"two values", "{} {}", JsonError::Kind::not_json, "the text is not valid JSON (at byte "},
        {"empty", "", JsonError::Kind::not_json, "the text is not valid JSON (at byte "},
    };
    for (const Case& c : cases) {
        auto parsed = parse_json(c.text, limits);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error().kind, c.kind) << c.name;
        EXPECT_TRUE(parsed.error().text.starts_with(c.error)) << c.name << ": " << parsed.error().text;
    }
    EXPECT_TRUE(parse_json("[[[[]]]]", limits)) << "exactly the depth limit";
    EXPECT_TRUE(parse_json(R"({"a": 1, "b": 2, "c": 3})", limits)) << "exactly the key limit";
}

// A text far past the limits is refused as soon as the parser reaches the limit: a deep nesting
// of a megabyte or a body of a hundred thousand keys costs no more than reading it.
TEST(ParseJson, HugeHostileTextsAreRefusedWithoutReadingThemWhole) {
    auto deep = parse_json(std::string(1'000'000, '['), {.bytes = 2'000'000, .depth = 64, .keys = 10'000});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind, JsonError::Kind::past_a_limit);

    std::string many = "{";
    for (int i = 0; i < 100'000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    many += "}";
    auto refused = parse_json(many, {.bytes = 4'000'000, .depth = 64, .keys = 10'000});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "there are more than 10000 keys");
    // Within the limits, all of them are read and none is lost.
    auto read = parse_json(many, {.bytes = 4'000'000, .depth = 64, .keys = 100'000});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 100'000u);
    EXPECT_EQ(read->begin().key(), "k0");
    EXPECT_EQ((*read)["k99999"], 0);
}

}  // namespace
