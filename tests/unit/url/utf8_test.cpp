// Unit tests of the UTF-8 decoder and its three policies on well-formed and ill-formed bytes, and
// of cutting UTF-8 text between characters.
#include <shell/utf8.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace shell::utf8 {
namespace {

constexpr char32_t kFFFD = kReplacementCharacter;

struct DecodeCase {
    std::string_view bytes;  // decoded at offset 0
    Decoded standard, lenient, unchecked;
};

TEST(Utf8Decode, EachPolicyReadsSequencesItsOwnWay) {
    const DecodeCase cases[] = {
        // Well formed: all three agree.
        {"A", {'A', 1, true}, {'A', 1, true}, {'A', 1, true}},
        {"\xC3\xA9", {0xE9, 2, true}, {0xE9, 2, true}, {0xE9, 2, true}},
        {"\xE2\x82\xAC", {0x20AC, 3, true}, {0x20AC, 3, true}, {0x20AC, 3, true}},
        {"\xF0\x9F\x98\x80", {0x1F600, 4, true}, {0x1F600, 4, true}, {0x1F600, 4, true}},
        {"\xEF\xBF\xBD", {kFFFD, 3, true}, {kFFFD, 3, true}, {kFFFD, 3, true}},
        // Overlong forms of U+0020: only the standard decoder refuses them.
        {"\xC0\xA0", {kFFFD, 1, false}, {0x20, 2, true}, {0x20, 2, true}},
        {"\xE0\x80\xA0", {kFFFD, 1, false}, {0x20, 3, true}, {0x20, 3, true}},
        // A surrogate, and a value past U+10FFFF.
        {"\xED\xA0\x80", {kFFFD, 1, false}, {0xD800, 3, true}, {0xD800, 3, true}},
        {"\xF4\x90\x80\x80", {kFFFD, 1, false}, {0x110000, 4, true}, {0x110000, 4, true}},
        // A lead byte no sequence starts with (0xF8 keeps three value bits under the others).
        {"\xF8\x80\x80\xA0", {kFFFD, 1, false}, {0x20, 4, true}, {0x20, 4, true}},
        // A sequence that breaks off: the standard decoder replaces what was well formed so far.
        {"\xE2\x82" "A", {kFFFD, 2, false}, {kFFFD, 1, false}, {0x2081, 3, true}},
        {"\xF0\x9F\x98", {kFFFD, 3, false}, {kFFFD, 1, false}, {kFFFD, 1, false}},
        // A stray continuation byte; the unchecked reading takes it as a two-byte lead.
        {"\x80" "j", {kFFFD, 1, false}, {kFFFD, 1, false}, {0x2A, 2, true}},
        {"\xBF", {kFFFD, 1, false}, {kFFFD, 1, false}, {kFFFD, 1, false}},
    };
    const auto expect = [](const Decoded& got, const Decoded& want, std::string_view bytes, const char* policy) {
        EXPECT_EQ(got.code_point, want.code_point) << policy << " on " << testing::PrintToString(bytes);
        EXPECT_EQ(got.length, want.length) << policy << " on " << testing::PrintToString(bytes);
        if (want.code_point == kFFFD) {
            EXPECT_EQ(got.well_formed, want.well_formed) << policy << " on " << testing::PrintToString(bytes);
        }
    };
    for (const DecodeCase& c : cases) {
        expect(decode(c.bytes, 0, Policy::standard), c.standard, c.bytes, "standard");
        expect(decode(c.bytes, 0, Policy::lenient), c.lenient, c.bytes, "lenient");
        expect(decode(c.bytes, 0, Policy::unchecked), c.unchecked, c.bytes, "unchecked");
    }
}

TEST(Utf8Decode, StartsAtTheOffsetGiven) {
    const std::string_view bytes = "a\xC3\xA9z";
    EXPECT_EQ(decode(bytes, 1).code_point, 0xE9u);
    EXPECT_EQ(decode(bytes, 3).code_point, U'z');
    // In the middle of a sequence, a continuation byte is ill formed on its own.
    EXPECT_FALSE(decode(bytes, 2).well_formed);
}

struct ReplaceCase {
    std::string_view bytes;
    std::string_view replaced;
};

TEST(Utf8ReplaceInvalid, ReplacesEachMaximalIllFormedSubsequence) {
    const ReplaceCase cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        // One U+FFFD for the well-formed start of a broken sequence, one for each stray byte.
        {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
        {"\xE2\x82\x82\x82", "\xE2\x82\x82\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"x\xF0\x9F\x98", "x\xEF\xBF\xBD"},
    };
    for (const ReplaceCase& c : cases) {
        EXPECT_EQ(replace_invalid(c.bytes), c.replaced) << testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid(c.bytes), c.bytes == c.replaced) << testing::PrintToString(c.bytes);
        EXPECT_TRUE(is_valid(replace_invalid(c.bytes))) << testing::PrintToString(c.bytes);
    }
}

struct TruncateCase {
    std::string_view bytes;
    std::size_t limit;
    std::string_view kept;
};

TEST(Utf8Truncate, CutsBetweenCharactersAtOrBeforeTheLimit) {
    const TruncateCase cases[] = {
        {"short", 10, "short"},
        {"exact", 5, "exact"},
        {"abcdef", 3, "abc"},
        {"", 0, ""},
        {"abc", 0, ""},
        // A cut inside a two-, three- or four-byte character goes back to where it starts.
        {"a\xC3\xA9", 2, "a"},
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 2, ""},
        {"x\xF0\x9F\x98\x80y", 4, "x"},
        {"x\xF0\x9F\x98\x80y", 5, "x\xF0\x9F\x98\x80"},
    };
    for (const TruncateCase& c : cases) {
        EXPECT_EQ(truncate(c.bytes, c.limit), c.kept) << testing::PrintToString(c.bytes) << " to " << c.limit;
    }
}

}  // namespace
}  // namespace shell::utf8
