// The argument of window:set_badge_count: what a page may send, and the one refusal text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include <shell/detail/badge_count.h>

namespace {

using shell::Json;
using shell::detail::badge_count_argument;

TEST(BadgeCountArgument, TakesWholeNumbersOfZeroOrMoreAndNullOrNothingForClear) {
    struct Case {
        Json args;
        // The inner optional tells a number to show from a request to clear: an absent key and an
        // explicit null both give nullopt, while 0 stays a real 0.
        std::optional<std::int64_t> count;
    };
    const Case cases[] = {
        {Json::object(), std::nullopt},
        {Json{{"count", nullptr}}, std::nullopt},
        {Json{{"count", 0}}, 0},
        {Json{{"count", 7}}, 7},
        {Json{{"count", 120}}, 120},
        {Json{{"count", std::numeric_limits<std::int64_t>::max()}}, std::numeric_limits<std::int64_t>::max()},
        // Other keys are no concern of the command.
        {Json::parse(R"({"count": 3, "other": "ignored"})"), 3},
    };
    for (const Case& c : cases) {
        // The result has two layers. The outer one says whether the argument was accepted, so a
        // clear still passes the ASSERT_TRUE below, and `*count` is then the optional that is
        // compared.
        auto count = badge_count_argument(c.args);
        ASSERT_TRUE(count) << c.args.dump() << ": " << count.error();
        EXPECT_EQ(*count, c.count) << c.args.dump();
    }
}

TEST(BadgeCountArgument, RefusesEverythingElseWithTheShellsInvalidArgumentText) {
    // Being whole in value is not enough: 4.0 is refused, since it is written as a floating
    // number. The largest uint64 is whole and positive but has no int64 counterpart; a plain cast
    // would turn it into -1.
    const Json bad[] = {
        Json{{"count", -1}},
        Json{{"count", 2.5}},
        Json::parse(R"({"count": 4.0})"),
        Json{{"count", "3"}},
        Json{{"count", true}},
        Json{{"count", Json::array({1})}},
        Json{{"count", Json::object()}},
        Json{{"count", std::numeric_limits<std::uint64_t>::max()}},
        Json{{"count", std::numeric_limits<std::int64_t>::min()}},
    };
    for (const Json& args : bad) {
        auto count = badge_count_argument(args);
        ASSERT_FALSE(count) << args.dump();
        EXPECT_EQ(count.error(),
                  "invalid argument `count` for command `window:set_badge_count`: expected a whole number of zero or "
                  "more, or null to clear")
            << args.dump();
    }
}

}  // namespace
