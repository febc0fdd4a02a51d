// Data-driven conformance tests: every case of the web-platform-tests URL data files.
#include "wpt_data.h"

#include <shell/url.h>

#include <gtest/gtest.h>
#include <system_gaps.h>

#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace shell::url {
namespace {

using nlohmann::json;
using testing::load_wpt_json;

// Cases this library does not pass, each with its reason; a listed case that starts passing fails
// the test, so the list stays true. All of them are IDNA cases: ICU 72 (the system ICU) carries
// the UTS #46 data of Unicode 15.0, and the test data follows Unicode 17, in which the status of
// these code points changed. Each entry names the code point group that the input contains.
constexpr std::string_view kSharpS =
    "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF since Unicode 15.1; ICU 72 maps it to \"ss\"";
constexpr std::string_view kGeorgianCapitals =
    "GEORGIAN CAPITAL LETTERs U+10A0..U+10CD map to the small letters since Unicode 16; ICU 72 disallows them";
constexpr std::string_view kNewLowercaseMappings =
    "U+04C0, U+2132 and U+2183 map to their small letters since Unicode 16; ICU 72 disallows them";
constexpr std::string_view kNewlyIgnored =
    "default-ignorable code points (U+115F, U+1160, U+17B4, U+180E, U+206B, U+FFA0, U+1D175) are ignored "
    "since Unicode 16; ICU 72 disallows them";
constexpr std::string_view kCjkCompatibility =
    "CJK COMPATIBILITY IDEOGRAPHs U+2F868, U+2F874, U+2F91F, U+2F95F, U+2F9BF map to their decompositions "
    "since Unicode 16; ICU 72 disallows them";
constexpr std::string_view kCjkExtensionJ =
    "CJK Unified Ideographs Extension J (U+323B0..U+3347F) is new in Unicode 17 and unassigned in ICU 72";

struct KnownFailure {
    std::string_view file;
    std::string_view input;
    std::string_view reason;
};
const KnownFailure known_failures[] = {
    {"toascii.json", "look\u180Eout.net", kNewlyIgnored},
    {"toascii.json", "look\u206Bout.net", kNewlyIgnored},
    {"toascii.json", "\u04C0.com", kNewLowercaseMappings},
    {"toascii.json", "\U0002F868.com", kCjkCompatibility},
    {"toascii.json", "\u2183.com", kNewLowercaseMappings},
    {"toascii.json", "\u1E9E.com", kSharpS},
    {"toascii.json", "\u1E9E.foo.com", kSharpS},
    {"IdnaTestV2.json", "FA\u1E9E.de", kSharpS},
    {"IdnaTestV2.json", "FA\u1E9E.DE", kSharpS},
    {"IdnaTestV2.json", "\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", kCjkCompatibility},
    {"IdnaTestV2.json", "=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001E925\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001E925\U000E016E.\u1844\u10AE", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001E903\U000E016E.\u1844\u10AE", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001E903.\u1844\u10AE", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001E903\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001E925.\u1844\u10AE", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u00DF\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u00DF\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"IdnaTestV2.json", "SS\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"IdnaTestV2.json", "Ss\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"IdnaTestV2.json", "SS.\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"IdnaTestV2.json", "Ss.\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"IdnaTestV2.json", "SS\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"IdnaTestV2.json", "Ss\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10BA\U000102F8.5\uD7F6\u103A", kGeorgianCapitals},
    {"IdnaTestV2.json", "\uA846\u3002\u2183\u0FB5\uB1AE-", kNewLowercaseMappings},
    {"IdnaTestV2.json", "\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", kNewLowercaseMappings},
    {"IdnaTestV2.json", "\u2132\u17D2.=\u0338", kNewLowercaseMappings},
    {"IdnaTestV2.json", "\u2132\u17D2.\u2260", kNewLowercaseMappings},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", kNewLowercaseMappings},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", kNewLowercaseMappings},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6.\uB235", kNewLowercaseMappings},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", kNewLowercaseMappings},
    {"IdnaTestV2.json", "\u3002\u3002\u10A3\u226F", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u3002\u3002\u10A3>\u0338", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u06B9\uFF0E\u1873\u115F", kNewlyIgnored},
    {"IdnaTestV2.json", "\u06B9.\u1873\u115F", kNewlyIgnored},
    {"IdnaTestV2.json", "SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", kGeorgianCapitals},
    {"IdnaTestV2.json", "Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10BA.\u03A3", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10BA.\u03C2", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10BA.\u03C3", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10A1\u755D.<\u0338", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10A1\u755D.\u226E", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001F57C\uFF0E\uFFA0", kNewlyIgnored},
    {"IdnaTestV2.json", "\U0001F57C.\u1160", kNewlyIgnored},
    {"IdnaTestV2.json", "\u03C2\u10C5\u3002\u075A", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u03A3\u10C5\u3002\u075A", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u03A3\u10C5.\u075A", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U00010A57.\u10A9\u10B5", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U00010A57.\u10A9\u2D15", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0003293120.\u97F3.\uA8661.", kCjkExtensionJ},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226E\u00DF\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338\u00DF\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226ESS\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338SS\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226ESs\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338Ss\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10B5.\u06F0<\u0338SS\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10B5.\u06F0\u226ESS\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10B5.\u06F0\u226ESs\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10B5.\u06F0<\u0338Ss\u0745", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.ss", kCjkExtensionJ},
    {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.SS", kCjkExtensionJ},
    {"IdnaTestV2.json", "\u10B6\u0366.", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u08BB.\u10A3\U0001E012", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u650C\uABED.\u1896-\u10B8", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001F0B4\u10AB.\u226E", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001F0B4\u10AB.<\u0338", kGeorgianCapitals},
    {"IdnaTestV2.json", "\U0001D175\u30029\U0001E008\u4B3A1.", kNewlyIgnored},
    {"IdnaTestV2.json", "\u17B4.\uCB87-", kNewlyIgnored},
    {"IdnaTestV2.json", "\u17B4.\u110D\u1170\u11AE-", kNewlyIgnored},
    {"IdnaTestV2.json", "\u10C1\u10B16\u0318\u3002\u00DF\u1B03", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10C1\u10B16\u0318\u3002SS\u1B03", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10C1\u2D116\u0318\u3002Ss\u1B03", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10C1\u10B16\u0318.SS\u1B03", kGeorgianCapitals},
    {"IdnaTestV2.json", "\u10C1\u2D116\u0318.Ss\u1B03", kGeorgianCapitals},
};

bool is_known_failure(std::string_view file, std::string_view input) {
    for (const auto& known : known_failures) {
        if (known.file == file && known.input == input) return true;
    }
    return false;
}

// Makes control characters visible in failure messages.
std::string printable(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Counts the cases of one data file and reports each failing one with everything needed to read it.
class CaseReport {
public:
    explicit CaseReport(std::string file) : file_(std::move(file)) {}

    // Runs one case: check returns the list of mismatches (empty when the case passes).
    void run(const std::string& input, const std::string& description, const std::vector<std::string>& mismatches) {
        ++total_;
        // Without ICU the library parses no non-ASCII host: such cases are counted as left out.
        if (!mismatches.empty() && tovenmark::testing::left_out_without_icu({input})) {
            ++left_out_;
            return;
        }
        const bool known = is_known_failure(file_, input);
        if (mismatches.empty()) {
            ++passed_;
            if (known) ADD_FAILURE() << file_ << ": listed as a known failure but passes: " << description;
            return;
        }
        if (known) {
            ++known_;
            return;
        }
        std::ostringstream message;
        message << file_ << ": " << description;
        for (const auto& m : mismatches) message << "\n    " << m;
        ADD_FAILURE() << message.str();
    }

    ~CaseReport() {
        std::cout << "[ conformance ] " << file_ << ": " << passed_ << " of " << total_ << " cases pass";
        if (known_ != 0) std::cout << ", " << known_ << " listed known failures";
        if (left_out_ != 0) std::cout << ", " << left_out_ << " left out (non-ASCII, and this system has no ICU)";
        std::cout << ", " << (total_ - passed_ - known_ - left_out_) << " unexpected failures\n";
    }

private:
    std::string file_;
    int total_ = 0, passed_ = 0, known_ = 0, left_out_ = 0;
};

std::string describe_mismatch(std::string_view getter, std::string_view expected, std::string_view actual) {
    return std::string(getter) + ": expected " + printable(expected) + ", actual " + printable(actual);
}

// One case's outcome: its input (which the known failures are listed by), how to name it, and
// its mismatches (none when it passes).
struct CaseResult {
    std::string input;
    std::string description;
    std::vector<std::string> problems;
};

// Loads a data file and reports check's result for each of its cases (the objects in it; the
// strings between them are comments). check returns nullopt for a case it leaves out.
void run_cases(const std::string& file, const std::function<std::optional<CaseResult>(const json&)>& check) {
    std::string error;
    const auto loaded = load_wpt_json(file, error);
    ASSERT_TRUE(loaded) << error;
    CaseReport report(file);
    for (const json& test : *loaded) {
        if (!test.is_object()) continue;
        if (const auto result = check(test)) report.run(result->input, result->description, result->problems);
    }
}

// urltestdata.json: parse input against base (or without one) and compare every getter, or expect
// failure. A case whose base does not parse expects failure.
TEST(UrlConformance, UrlTestData) {
    run_cases("urltestdata.json", [](const json& test) -> std::optional<CaseResult> {
        const std::string input = test.at("input").get<std::string>();
        const bool has_base = !test.at("base").is_null();
        const std::string base_text = has_base ? test.at("base").get<std::string>() : std::string();
        const bool failure = test.value("failure", false);
        std::string description = "input " + printable(input) + (has_base ? " base " + printable(base_text) : " without base");
        std::vector<std::string> problems;

        std::optional<Url> base;
        if (has_base) base = Url::parse(base_text);
        const auto url = (has_base && !base) ? std::nullopt : Url::parse(input, has_base ? &*base : nullptr);
        if (failure) {
            if (url) problems.push_back("expected failure, parsed as " + printable(url->href()));
            // Without a base, the input fails against about:blank too (which is what an <a>
            // element's base is in a blank document), except for the inputs that resolve against
            // any base (relativeTo "any-base": fragments).
            if (!has_base && test.value("relativeTo", "") != "any-base") {
                const auto blank = Url::parse("about:blank");
                if (const auto against_blank = Url::parse(input, &*blank)) {
                    problems.push_back("expected failure against about:blank, parsed as " + printable(against_blank->href()));
                }
            }
        } else if (has_base && !base) {
            problems.push_back("the base failed to parse");
        } else if (!url) {
            problems.push_back("failed to parse, expected " + printable(test.at("href").get<std::string>()));
        } else {
            const std::pair<const char*, std::function<std::string()>> getters[] = {
                {"href", [&] { return url->href(); }},
                {"origin", [&] { return url->origin(); }},
                {"protocol", [&] { return url->protocol(); }},
                {"username", [&] { return url->username(); }},
                {"password", [&] { return url->password(); }},
                {"host", [&] { return url->host(); }},
                {"hostname", [&] { return url->hostname(); }},
                {"port", [&] { return url->port(); }},
                {"pathname", [&] { return url->pathname(); }},
                {"search", [&] { return url->search(); }},
                {"hash", [&] { return url->hash(); }},
            };
            for (const auto& [name, get] : getters) {
                // A missing or null value is not checked (the origin of some schemes is left open).
                if (!test.contains(name) || test.at(name).is_null()) continue;
                const std::string expected = test.at(name).get<std::string>();
                const std::string actual = get();
                if (actual != expected) problems.push_back(describe_mismatch(name, expected, actual));
            }
            // Parsing the serialisation again gives the same URL.
            const auto reparsed = Url::parse(url->href());
            if (!reparsed || reparsed->href() != url->href()) {
                problems.push_back("href does not parse back to itself");
            }
        }
        return CaseResult{input, description, problems};
    });
}

// Checks the host of https://<input>/ against the expected output (null: the URL fails to parse).
std::vector<std::string> check_host(const std::string& input, const json& output) {
    std::vector<std::string> problems;
    const auto url = Url::parse("https://" + input + "/");
    if (output.is_null()) {
        if (url) problems.push_back("expected failure, parsed as " + printable(url->href()));
        return problems;
    }
    const std::string expected = output.get<std::string>();
    if (!url) {
        problems.push_back("failed to parse, expected host " + printable(expected));
        return problems;
    }
    if (url->host() != expected) problems.push_back(describe_mismatch("host", expected, url->host()));
    if (url->hostname() != expected) problems.push_back(describe_mismatch("hostname", expected, url->hostname()));
    if (url->pathname() != "/") problems.push_back(describe_mismatch("pathname", "/", url->pathname()));
    if (url->href() != "https://" + expected + "/") {
        problems.push_back(describe_mismatch("href", "https://" + expected + "/", url->href()));
    }
    return problems;
}

// toascii.json: domain to ASCII as the host parser runs it, through https://<input>/.
TEST(UrlConformance, ToAscii) {
    run_cases("toascii.json", [](const json& test) -> std::optional<CaseResult> {
        const std::string input = test.at("input").get<std::string>();
        return CaseResult{input, "input " + printable(input), check_host(input, test.at("output"))};
    });
}

// IdnaTestV2.json: the UTS #46 cases as the URL Standard applies them, through https://<input>/,
// and through domain_to_ascii() itself.
TEST(UrlConformance, IdnaTestV2) {
    run_cases("IdnaTestV2.json", [](const json& test) -> std::optional<CaseResult> {
        const std::string input = test.at("input").get<std::string>();
        if (input.empty()) return std::nullopt;  // an empty host cannot be written as https://<input>/
        auto problems = check_host(input, test.at("output"));
        // Without percent-decoding or IPv4 (the file excludes IPv4-like names) the result of
        // domain to ASCII is the host.
        if (input.find('%') == std::string::npos) {
            const auto ascii = domain_to_ascii(input);
            const json& output = test.at("output");
            if (output.is_null() && ascii) problems.push_back("domain_to_ascii: expected failure, got " + printable(*ascii));
            if (!output.is_null() && ascii != output.get<std::string>()) {
                problems.push_back(describe_mismatch("domain_to_ascii", output.get<std::string>(), ascii.value_or("(failure)")));
            }
        }
        return CaseResult{input, "input " + printable(input), problems};
    });
}

// percent-encoding.json, the UTF-8 rows: the query and fragment of a special URL.
TEST(UrlConformance, PercentEncodingUtf8) {
    run_cases("percent-encoding.json", [](const json& test) -> std::optional<CaseResult> {
        if (!test.at("output").contains("utf-8")) return std::nullopt;
        const std::string input = test.at("input").get<std::string>();
        const std::string expected = test.at("output").at("utf-8").get<std::string>();
        std::vector<std::string> problems;
        const auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        if (!url) {
            problems.push_back("failed to parse");
        } else {
            if (url->search() != "?" + expected) problems.push_back(describe_mismatch("search", "?" + expected, url->search()));
            if (url->hash() != "#" + expected) problems.push_back(describe_mismatch("hash", "#" + expected, url->hash()));
        }
        return CaseResult{input, "input " + printable(input), problems};
    });
}

}  // namespace
}  // namespace shell::url
