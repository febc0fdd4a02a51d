// The Windows backend on a web engine of the caller's choice: the program takes WebView2's
// (shell/win32.h); the backend's tests take a stand-in that runs where no WebView2 runtime
// exists. Everything else (windows, services, the message loop) is the program's own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <shell/app.h>
#include <shell/detail/backend.h>

#include <shell/win32/web_view.h>

namespace shell::win32 {

// How the backend tells the user that the web engine can't be found or started, before the run
// ends with web_engine_missing_exit_code: a message box of the program's name, unless another
// notice is given (the backend's tests take the message without a dialog).
using FailureNotice = std::function<void(const std::string& message)>;

Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context, WebEngineFactory engine,
                                                      FailureNotice notice = {});

}  // namespace shell::win32
