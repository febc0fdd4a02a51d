// The Windows backend of the shell: Win32 windows around the Microsoft Edge WebView2 engine, the
// notification area, the taskbar and the system's single-instance and URL-scheme services.
#pragma once

#include <memory>

#include <shell/app.h>

namespace shell::win32 {

// The backend of the program: its windows' web views are WebView2's. When the machine has no
// WebView2 runtime the run tells the user so and ends with a non-zero exit code.
Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context);

// The exit code of a run whose web engine could not be found or started, at the start or later
// from the message loop (the user has been told why in a message box).
inline constexpr int web_engine_missing_exit_code = 3;
// The exit code of a second start whose command line no running instance took.
inline constexpr int handover_failed_exit_code = 4;

}  // namespace shell::win32
