// The test application's configuration: a small table of built-in pages, permissions for one
// test command, and a main window like the program's.
#pragma once

#include <string>
#include <string_view>

#include <shell/app.h>

namespace shell_gtk_test {

// The built-in pages of the tests (app://localhost/...):
//   /index.html   loads /page.js, has an inline script (which the content policy refuses) and a
//                 same-origin frame /inner.html
//   /page.js      sets window.externalRan, and window.sawInitScript when the initialization
//                 script ran before it
//   /inner.html   a page for the frame
//   /second.html  another page
//   /invoke.html  a page that only loads /page.js, for command calls
//   /framed.html  a page for frames: it posts "framed" to its parent
shell::Assets test_assets();

inline constexpr std::string_view content_policy =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self' ipc: "
    "http://ipc.localhost https: http://localhost:* http://127.0.0.1:*";

// Lets the built-in pages of window "main" call the program's command "ping", and notify.
inline constexpr std::string_view test_permissions = R"json({
  "permissions": [
    {"identifier": "allow-ping", "description": "the test command", "allow": ["ping"]}
  ],
  "lists": [
    {"identifier": "builtin", "description": "the built-in pages", "windows": ["main"],
     "pages": {"builtin": true}, "permissions": ["allow-ping", "notification:default"]}
  ]
})json";

shell::Context test_context();

// The initialization script of the tests: a frozen object, like the program's page script.
inline constexpr std::string_view init_script =
    "window.testDesktop = Object.freeze({ version: \"0.1.0\", platform: \"linux\" });";

// A window like the program's main window on the given page.
shell::WindowConfig main_window(std::string url = "index.html");

}  // namespace shell_gtk_test
