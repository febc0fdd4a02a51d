// The program as the handler of its link schemes on Windows: the per-user registry keys under
// HKEY_CURRENT_USER\Software\Classes through which the system starts it for a link. Internal to
// shell/win32.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <shell/app.h>
#include <shell/result.h>

namespace shell::win32 {

// Whether a text may be registered as a link scheme: a letter, then letters, digits, "+", "-"
// or "."; at most 64 characters; none of the schemes a browser or the system itself handles
// (http, https, file ...), which the program must never take over.
Result<void> check_registrable_scheme(std::string_view scheme);

// The command line the system runs for a link: "<executable>" "%1". Fails for a path that is not
// absolute or that holds a quote or a control character (either would change the command line).
Result<std::wstring> scheme_open_command(const std::filesystem::path& executable);

// For every scheme of config.deep_link_schemes (lowercased), the key
// HKEY_CURRENT_USER\Software\Classes\<scheme> with
//   (default)                  "URL:<product name>"
//   URL Protocol               ""
//   DefaultIcon\(default)      "<executable>",0
//   shell\open\command\(default)  "<executable>" "%1"
// and nothing else: the keys are written whole at every start, so that values and subkeys left
// there by an earlier version (or a program moved elsewhere) go. The program never removes them.
// Every scheme is checked before anything is written; a failure names the key and the system's
// reason.
Result<void> register_url_schemes(const AppConfig& config, const std::filesystem::path& executable);

}  // namespace shell::win32
