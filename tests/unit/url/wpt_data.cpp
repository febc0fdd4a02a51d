/*
 * Loads a JSON data file for the URL tests in three steps: read the whole file as text, rewrite
 * the lone surrogate escapes, then parse. The rewriting has to come before the parse, because
 * nlohmann::json rejects an unpaired surrogate escape and the whole file would fail with it. A
 * missing folder, an unreadable file or a parse error comes back as nullopt with a message.
 */
#include "wpt_data.h"

#include <fstream>
#include <sstream>

namespace shell::url::testing {
namespace {

// The value of the four hex digits at text[at..at+4), or -1.
int hex4(const std::string& text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The -1 that hex4 gives for a malformed escape lies in neither range, so such an escape is not
// replaced.
bool is_high_surrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::filesystem::path wpt_dir() { return std::filesystem::path(TOVENMARK_WPT_DIR); }

std::string replace_lone_surrogate_escapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        if (text[i + 1] != 'u') {
            // Any other escape: copy both characters so that "\\u" is not read as an escape.
            out.append(text, i, 2);
            ++i;
            continue;
        }
        const int unit = hex4(text, i + 2);
        if (is_high_surrogate(unit) && i + 12 <= text.size() && text.compare(i + 6, 2, "\\u") == 0 &&
            is_low_surrogate(hex4(text, i + 8))) {
            out.append(text, i, 12);  // a proper pair
            i += 11;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            out += "\\uFFFD";
            i += 5;
        } else {
            // Malformed escapes pass through too, for the parser to reject; append stops at the
            // end of the text if fewer than 6 characters remain.
            out.append(text, i, 6);
            i += 5;
        }
    }
    return out;
}

std::optional<nlohmann::json> load_wpt_json(const std::string& file_name, std::string& error) {
    const std::filesystem::path dir = wpt_dir();
    const std::filesystem::path path = dir / file_name;
    if (!std::filesystem::is_directory(dir)) {
        error = "the web-platform-tests data folder is missing: looked for " + dir.string() +
                " (the data belongs in tests/data/wpt of the source tree)";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return std::nullopt;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    try {
        return nlohmann::json::parse(replace_lone_surrogate_escapes(buffer.str()));
    } catch (const nlohmann::json::exception& e) {
        error = "cannot parse " + path.string() + ": " + e.what();
        return std::nullopt;
    }
}

}  // namespace shell::url::testing
