// The settings file reader: any bytes either give a record or nothing, and a record survives
// being written and read again unchanged.
#include <string>

#include "fuzz_check.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto settings = tovenmark::parse_settings(fuzz_text(data, size));
    if (!settings) return 0;

    const std::string text = tovenmark::render_settings(*settings);
    const auto again = tovenmark::parse_settings(text);
    FUZZ_CHECK(again.has_value(), "the written file does not read back:\n%s", text.c_str());
    FUZZ_CHECK(*again == *settings, "the written file reads back as another record:\n%s", text.c_str());
    FUZZ_CHECK(tovenmark::render_settings(*again) == text, "writing is not stable:\n%s", text.c_str());

    // The effective server URL is always a URL, whatever the file held.
    const auto server = tovenmark::server_url(*settings);
    FUZZ_CHECK(!server.href().empty(), "empty server URL for:\n%s", text.c_str());
    return 0;
}
