// The Windows backend on a web engine of the caller's choice: the program takes WebView2's
// (shell/win32.h); the backend's tests take a stand-in that runs where no WebView2 runtime
// exists. Everything else (windows, services, the message loop) is the program's own.
#pragma once

#include <memory>

#include <shell/app.h>
#include <shell/detail/backend.h>

#include <shell/win32/web_view.h>

namespace shell::win32 {

Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context, WebEngineFactory engine);

}  // namespace shell::win32
