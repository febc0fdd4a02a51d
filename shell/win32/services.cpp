// The opener and the deep-link service's registration with the system.
#include <shell/util/paths.h>

#include "system/opener.h"
#include "system/scheme_registration.h"
#include "win32_backend.h"

namespace shell::win32 {

Result<void> Win32Backend::open_with_desktop(std::string_view address) { return open_with_shell(address); }

Result<void> Win32Backend::register_schemes_with_desktop() {
    auto executable = executable_path();
    if (!executable) return std::unexpected("the program's own path is unknown");
    return register_url_schemes(context_.config, *executable);
}

}  // namespace shell::win32
