// Addresses on the shell's own origin for built-in pages as this build serves it (app://localhost
// on Linux, http://app.localhost on Windows: shell/assets.h), for the tests that mean "a built-in
// page" whatever the platform.
#pragma once

#include <string>
#include <string_view>

#include <shell/assets.h>

namespace tovenmark::testing {

// The origin followed by `rest` ("/index.html?choose=1").
inline std::string builtin(std::string_view rest = {}) {
    std::string address(shell::builtin_origin);
    address += rest;
    return address;
}

}  // namespace tovenmark::testing
