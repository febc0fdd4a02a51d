// The navigation policy over two URLs: the input's first line is the target, the rest the server
// URL. Whatever the two are, a target on the server's origin loads, and the refused schemes are
// refused elsewhere.
#include <string>

#include <shell/url.h>

#include "fuzz_check.h"
#include "lib/navigation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tovenmark::NavigationOutcome;
    const auto [target_text, server_text, split] = fuzz_split_line(fuzz_text(data, size));
    if (!split) return 0;
    const auto target = shell::url::Url::parse(target_text);
    const auto server = shell::url::Url::parse(server_text);
    if (!target || !server) return 0;

    const NavigationOutcome outcome = tovenmark::decide_navigation(*target, *server);
    const char* target_href = target->href().c_str();
    const char* server_href = server->href().c_str();
    if (shell::url::same_origin(*target, *server)) {
        FUZZ_CHECK(outcome == NavigationOutcome::Allow, "%s on the origin of %s is not allowed", target_href,
                   server_href);
    }
    const std::string_view scheme = target->scheme();
    if (scheme == "file" || scheme == "data" || scheme == "javascript" || scheme == "vbscript") {
        FUZZ_CHECK(outcome == NavigationOutcome::Refuse, "%s is not refused", target_href);
    }
    if (outcome == NavigationOutcome::DesktopSignIn) {
        FUZZ_CHECK(tovenmark::is_sign_in_path(*target) && tovenmark::is_server_api_host(*target, *server),
                   "%s starts a sign-in off the API host of %s or off a sign-in path", target_href, server_href);
    }
    return 0;
}
