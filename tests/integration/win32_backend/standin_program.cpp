// The program as the user starts it (tovenmark_app's run_application on the Windows backend),
// with the stand-in web engine in place of WebView2: the backend's tests start it, twice when
// they need a second start, and drive its page through the stand-in (standin_engine.h).
#include <shell/win32/engine.h>

#include "lib/startup.h"
#include "standin_engine.h"

namespace {

shell::Result<std::shared_ptr<shell::detail::Backend>> make_standin_backend(shell::BuildOptions options,
                                                                            shell::Context context) {
    return shell::win32::make_backend(std::move(options), std::move(context), tovenmark::testing::standin_engine(),
                                      tovenmark::testing::standin_failure_notice());
}

}  // namespace

int main() { return tovenmark::run_application(&make_standin_backend); }
