// What the permission tests share: the command router over the program's own permission lists,
// and the names they use of the shell's IPC.
#pragma once

#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include <shell/app.h>
#include <shell/detail/ipc.h>

#include "permissions.h"

namespace permissions_test {

using shell::AppHandle;
using shell::Invoke;
using shell::Json;
using shell::Result;
using shell::detail::CommandRouter;
using shell::detail::IpcRequest;

// The router over the program's permission lists, handing the program's commands to `program`;
// nothing (and a failure of the test) when the lists don't load.
inline std::optional<CommandRouter> program_router(
    shell::CommandHandler program,
    const std::vector<std::pair<std::string, shell::DeferredCommandHandler>>& deferred = {}) {
    auto created = CommandRouter::create(tovenmark::permission_documents(), std::move(program), deferred);
    EXPECT_TRUE(created.has_value()) << created.error();
    if (!created) return std::nullopt;
    return std::move(*created);
}

}  // namespace permissions_test
