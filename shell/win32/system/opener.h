// Opening an address outside the program on Windows: in the user's browser or mail program,
// through the system's shell. Internal to shell/win32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <shell/result.h>

namespace shell::win32 {

// Opens an http, https or mailto address with the program the system has for it (ShellExecuteW
// "open"). Any other address, or a text that is not an address, fails with a text saying so and
// nothing is started; the address given to the system is the parsed one, with spaces, quotes and
// control characters percent-encoded. A failure of the system carries its reason.
Result<void> open_with_shell(std::string_view address);

// What open_with_shell gives the system for an address, or why it refuses it.
Result<std::string> shell_open_target(std::string_view address);

// The sentence for a failed ShellExecuteW (its return value, 32 or less).
std::string shell_execute_error_text(std::intptr_t code);

}  // namespace shell::win32
