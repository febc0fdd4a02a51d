// The Linux backend's factory, for Builder::build: what a program or test built on this
// backend needs of it. Toolkit-free.
#pragma once

#include <memory>

#include <shell/app.h>

namespace shell::gtk {

// Fails when the configured identifier is not a valid application identifier, or the permission
// documents don't hold.
Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context);

}  // namespace shell::gtk
