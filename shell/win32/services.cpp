// The opener, the deep-link service's registration with the system and the links of this start.
#include <shell/detail/command_line.h>
#include <shell/util/paths.h>

#include "system/opener.h"
#include "system/scheme_registration.h"
#include "win32_backend.h"

namespace shell::win32 {

Result<void> Win32Backend::open_with_desktop(std::string_view address) {
    if (handover_barred()) {
        return std::unexpected("a page hands an address to the system only on its user's click or key");
    }
    return open_with_shell(address);
}

Result<void> Win32Backend::register_schemes_with_desktop() {
    auto executable = executable_path();
    if (!executable) return std::unexpected("the program's own path is unknown");
    return register_url_schemes(context_.config, *executable);
}

Result<std::vector<url::Url>> Win32Backend::links_of_this_start() {
    if (!started_) return std::unexpected("the application has not started yet");
    return detail::links_of_arguments(start_arguments_, context_.config.deep_link_schemes);
}

}  // namespace shell::win32
