// The start path of a launch's links: every line of the input that parses as a URL is one link.
// A start path begins with exactly one "/" and holds no fragment.
#include <string>
#include <vector>

#include <shell/url.h>

#include "fuzz_check.h"
#include "lib/deep_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<shell::url::Url> links;
    std::string_view text = fuzz_text(data, size);
    for (;;) {
        const auto [line, rest, split] = fuzz_split_line(text);
        if (auto url = shell::url::Url::parse(line)) links.push_back(std::move(*url));
        if (!split) break;
        text = rest;
    }

    const auto path = tovenmark::start_path_from_links(links);
    bool has_link = false;
    for (const auto& link : links) has_link = has_link || link.scheme() == "tovenmark";
    FUZZ_CHECK(path.has_value() == has_link, "a start path %s a link of the scheme",
               path ? "without" : "missing for");
    if (!path) return 0;
    FUZZ_CHECK(path->starts_with("/") && !path->starts_with("//"), "start path %s", path->c_str());
    FUZZ_CHECK(path->find('#') == std::string::npos, "start path %s holds a fragment", path->c_str());
    return 0;
}
