// The window's own question about a page's permission request: a bar across the top of the
// window ("app.tovenmark.com wants to use your microphone." Allow / Deny) that floats over the
// page, which it neither moves nor resizes. The user's answer holds for that origin and what it
// was about until the program quits; the web engine keeps none (webview2.cpp). Internal to
// shell/win32; main thread only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <shell/app.h>
#include <shell/detail/permission_questions.h>

namespace shell::win32 {

inline constexpr std::string_view allow_label = "Allow";
inline constexpr std::string_view deny_label = "Deny";

using detail::Capability;
using detail::capabilities_of;
using detail::permission_question;

class PermissionPrompt {
public:
    explicit PermissionPrompt(HWND parent) : parent_(parent) {}
    // Every question still open is refused: its page waits no longer.
    ~PermissionPrompt();
    PermissionPrompt(const PermissionPrompt&) = delete;
    PermissionPrompt& operator=(const PermissionPrompt&) = delete;

    // The window's hook let the user be asked about this request of the document at `page`:
    // answered at once from what the user said before for its origin, else asked in the bar
    // (after the questions before it). `settle` is called once.
    void ask(const PermissionRequest& request, std::function<void(bool allowed)> settle);
    // A new document in the window: the questions of the one before are refused.
    void page_changed();
    // Whether a question is on the screen, which the page waits for.
    bool asking() const { return !waiting_.empty(); }
    // Places the bar with its top at `top` (client pixels) across the window, at this DPI.
    void layout(int top, UINT dpi);
    // A click of one of the bar's buttons (WM_COMMAND from `control`): true when it was one.
    bool command(HWND control);

private:
    struct Question {
        std::function<void(bool)> settle;
        std::string origin;
        std::string host;
        std::vector<Capability> capabilities;
    };
    // Answers what the answers given cover; shows the first open question, or hides the bar.
    void show_next();
    void answered(bool allowed);
    bool make_bar();

    HWND parent_;
    HWND bar_ = nullptr;
    HWND text_ = nullptr;
    HWND allow_ = nullptr;
    HWND deny_ = nullptr;
    int top_ = 0;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    std::deque<Question> waiting_;  // the first is the one the bar shows
    std::map<std::pair<std::string, Capability>, bool> answers_;  // per origin, for this run
};

}  // namespace shell::win32
