// Loading the web-platform-tests data files used by the URL conformance tests.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace shell::url::testing {

// The folder holding the web-platform-tests data (urltestdata.json and friends).
std::filesystem::path wpt_dir();

// Reads and parses one data file. On failure returns nullopt and sets error to a message that
// says which path was tried.
std::optional<nlohmann::json> load_wpt_json(const std::string& file_name, std::string& error);

// The data files are JavaScript strings in JSON, and some hold lone surrogate escapes ("\uD800")
// that UTF-8 cannot carry. A JavaScript caller's string becomes a scalar value string (lone
// surrogates turn into U+FFFD) before the URL parser sees it, so the same is done to the text.
std::string replace_lone_surrogate_escapes(const std::string& json_text);

}  // namespace shell::url::testing
