// The check of a typed server address: what it accepts is an origin text, which parses as a URL
// whose origin is that same text, uses https (or http on a loopback name), and passes the check
// again unchanged.
#include <string>

#include <shell/url.h>

#include "fuzz_check.h"
#include "lib/server_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = tovenmark::check_server_address(fuzz_text(data, size));
    if (!result) {
        FUZZ_CHECK(!result.error().empty(), "an empty refusal");
        return 0;
    }
    const std::string& origin = *result;
    const auto url = shell::url::Url::parse(origin);
    FUZZ_CHECK(url.has_value(), "accepted %s does not parse", origin.c_str());
    FUZZ_CHECK(url->origin() == origin, "accepted %s is not an origin (its origin is %s)", origin.c_str(),
               url->origin().c_str());
    const auto host = url->host_text();
    FUZZ_CHECK(host.has_value(), "accepted %s has no host", origin.c_str());
    FUZZ_CHECK(url->scheme() == "https" || (url->scheme() == "http" && tovenmark::is_loopback_host(*url->host_record())),
               "accepted %s is neither https nor http on a loopback name", origin.c_str());
    const auto again = tovenmark::check_server_address(origin);
    FUZZ_CHECK(again.has_value() && *again == origin, "accepted %s is not accepted as itself", origin.c_str());
    return 0;
}
