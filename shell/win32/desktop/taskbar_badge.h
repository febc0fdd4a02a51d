// The badge count on a window's taskbar button: an overlay icon (a filled circle with the
// number, "99+" above 99) drawn with GDI, set through ITaskbarList3. Internal to shell/win32;
// main thread only, on a thread where COM is initialised (single-threaded apartment, as the
// web view needs anyway).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shobjidl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <shell/app.h>
#include <shell/result.h>

namespace shell::win32 {

class TaskbarBadge {
public:
    // The system's taskbar (CLSID_TaskbarList); fails, with the system's text, without it.
    static Result<TaskbarBadge> create();
    // This taskbar (the tests' stand-in); the badge holds a reference on it.
    explicit TaskbarBadge(ITaskbarList3* taskbar);

    TaskbarBadge(TaskbarBadge&&) noexcept;
    TaskbarBadge& operator=(TaskbarBadge&&) noexcept;
    ~TaskbarBadge();

    // Shows the count on the window's taskbar button; 0 or nullopt takes the badge away. The
    // button may not be there yet (the window not shown yet, or the taskbar not ready): the
    // count is kept and goes to the button when the backend reports it with button_created.
    // Fails when `window` is no window, or when the taskbar refuses the icon.
    Result<void> set_count(HWND window, std::optional<std::int64_t> count);

    // The message that the taskbar sends a top-level window when its button is made (also
    // again after Explorer has restarted): "TaskbarButtonCreated". The backend's window
    // procedure calls button_created on it, which applies the count that the window has.
    static UINT button_created_message();
    Result<void> button_created(HWND window);
    // The window is being destroyed: its count is dropped.
    void forget(HWND window);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The command window:set_badge_count of the page in `window`: its arguments read by the rules
// every backend shares (shell/detail/badge_count.h), then the count set; a refused argument
// changes nothing.
Result<void> set_badge_count_of(TaskbarBadge& badge, HWND window, const Json& args);

// What the badge shows for a count of one or more: the number, "99+" above 99.
std::string badge_text(std::int64_t count);
// The overlay's description, which screen readers read: "1 new item", "5 new items".
std::string badge_description(std::int64_t count);
// The face of the badge's number: the first of the system's own sans-serif faces that this
// machine has (Segoe UI, Tahoma, Arial, ...), else "" (the system's choice).
std::wstring badge_font_face();
// The badge's picture, size x size pixels, straight RGBA: the circle in the badge's colour with
// badge_text(count) in white, transparent around it. The number is drawn in the font of the face
// as large as its strokes, measured as drawn, stay clear of the circle's edge, and centred on
// them; in a font whose strokes don't fit at any size, the circle is drawn alone.
Image draw_badge(std::int64_t count, int size, const std::wstring& font_face = badge_font_face());

}  // namespace shell::win32
