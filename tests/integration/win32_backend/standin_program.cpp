// The program as the user starts it (tovenmark_app's run_application on the Windows backend),
// with the stand-in web engine in place of WebView2: the backend's tests start it, twice when
// they need a second start, and drive its page through the stand-in (standin_engine.h).
#include <cstdlib>
#include <filesystem>

#include <shell/util/paths.h>
#include <shell/win32/engine.h>

#include "lib/startup.h"
#include "standin_engine.h"

namespace {

shell::Result<std::shared_ptr<shell::detail::Backend>> make_standin_backend(shell::BuildOptions options,
                                                                            shell::Context context) {
    return shell::win32::make_backend(std::move(options), std::move(context), tovenmark::testing::standin_engine(),
                                      tovenmark::testing::standin_failure_notice());
}

// The tests start many programs side by side for one Windows user, each with its own folders
// in APPDATA and LOCALAPPDATA: the shell's user folders follow them (the program itself goes by
// the known folders only).
void use_the_tests_folders() {
    auto folder = [](const wchar_t* name) -> std::optional<std::filesystem::path> {
        const wchar_t* value = _wgetenv(name);
        if (!value || !*value) return std::nullopt;
        return std::filesystem::path(value);
    };
    shell::set_user_folders_for_testing(folder(L"APPDATA"), folder(L"LOCALAPPDATA"));
}

}  // namespace

int main() {
    use_the_tests_folders();
    return tovenmark::run_application(&make_standin_backend);
}
