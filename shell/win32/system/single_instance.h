// One running instance of the program per user session on Windows, and how a second start hands
// its command line to the running one. Internal to shell/win32.
//
// The first start holds a named mutex for as long as it runs and keeps a message-only window
// (HWND_MESSAGE) of the class handover_window_class(identifier). A later start finds the mutex
// taken, finds that window and sends it its arguments and working folder as WM_COPYDATA; the
// window reads them with read_handover and passes them to BackendBase::second_instance.
//
// The same window takes a request to quit (is_quit_request), which the installer and the
// uninstaller send before they replace or remove the program's files.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/result.h>

namespace shell::win32 {

// One instance per user session: a named mutex in the session's namespace ("Local\" and a name
// made from the identifier and the user's SID, so two users of one session never meet).
class InstanceLock {
public:
    static Result<InstanceLock> acquire(std::string_view identifier);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();  // releases the mutex (the system does too when the process ends)

    // This process holds the lock: no other instance of this user's session ran.
    bool first() const { return first_; }

private:
    InstanceLock(HANDLE mutex, bool first) : mutex_(mutex), first_(first) {}
    HANDLE mutex_ = nullptr;
    bool first_ = false;
};

// The name of the instance mutex, "Local\" included, for the identifier and this user.
Result<std::wstring> instance_mutex_name(std::string_view identifier);

// The class name of the running instance's message-only window, which receives second starts as
// WM_COPYDATA. It names the user too: message-only windows of every user of a desktop are found
// by class.
std::wstring handover_window_class(std::string_view identifier);

// The running instance's handover window for the identifier, or nullptr. A message-only window
// is looked for first; then a top-level one, since Wine at times makes a window created as
// message-only a child of the desktop instead (Windows never does, so there it finds nothing).
HWND find_handover_window(std::string_view identifier);

struct Handover {
    std::vector<std::string> arguments;  // UTF-8, program name first
    std::string cwd;                     // UTF-8

    bool operator==(const Handover&) const = default;
};

// The dwData of a handover's COPYDATASTRUCT: anything else sent to the window is not one.
inline constexpr ULONG_PTR handover_tag = 0x544D4831;  // "TMH1"
// The largest payload read_handover accepts (and hand_over sends).
inline constexpr std::size_t max_handover_bytes = 1 << 20;

// The payload of a handover: a format version, the number of arguments, then the working folder
// and every argument, each as its length in UTF-16 code units and the code units, all numbers
// 32-bit little-endian. Fails when the result would pass max_handover_bytes.
Result<std::vector<std::byte>> encode_handover(const Handover& handover);

// A second start: finds the running instance's message window (waiting up to `wait` for it: the
// first instance may still be starting), lets it take the foreground (AllowSetForegroundWindow)
// and sends it the arguments and the working folder (WM_COPYDATA, through SendMessageTimeoutW).
// Fails with a text when no instance answers or it refuses the handover. The window answers TRUE
// to a handover it took and FALSE to anything read_handover rejects.
Result<void> hand_over(std::string_view identifier, const Handover& handover,
                       std::chrono::milliseconds wait = std::chrono::seconds(5));

// The dwData of a request to quit: WM_COPYDATA with this tag and no data asks the running instance
// to end as its tray menu's Quit does. packaging/windows/installer.nsi sends it (QUIT_TAG there).
inline constexpr ULONG_PTR quit_tag = 0x544D5131;  // "TMQ1"
inline bool is_quit_request(const COPYDATASTRUCT& data) { return data.dwData == quit_tag && data.cbData == 0; }

// Reads a WM_COPYDATA payload; nothing for one that is not a handover of this program (another
// dwData, a malformed or too large payload, a NUL inside a text): the window ignores those.
std::optional<Handover> read_handover(const COPYDATASTRUCT& data);

}  // namespace shell::win32
