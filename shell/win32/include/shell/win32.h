// The Windows backend of the shell: Win32 windows around the Microsoft Edge WebView2 engine, the
// notification area, the taskbar and the system's single-instance and URL-scheme services.
#pragma once

#include <memory>

#include <shell/app.h>
#include <shell/detail/backend.h>

namespace shell::win32 {

// The backend of the program: its windows' web views are WebView2's. When the machine has no
// WebView2 runtime the run tells the user so and ends with a non-zero exit code.
Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context);

}  // namespace shell::win32
