// The window's own script dialogs of a page (alert, confirm, prompt, the question before it is
// left), shown modally over the window: the engine's are off, so that the window knows when the
// page waits for its user (web_window.cpp). Internal to shell/win32; main thread only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include <shell/win32/web_view.h>

namespace shell::win32 {

// The title of a page's dialog: "<host> says".
std::string script_dialog_title(const ScriptDialog& dialog);
// The words of the question before a page that asks for it is left.
inline constexpr const char* leave_page_question = "Leave this page? Changes that you made may not be saved.";

struct ScriptDialogAnswer {
    bool accepted = false;  // OK (an alert's too), Leave
    std::string text;       // a prompt's
};

// Shows the dialog over `owner` and returns once the user has closed it (or the owner went).
ScriptDialogAnswer run_script_dialog(HWND owner, const ScriptDialog& dialog);

}  // namespace shell::win32
