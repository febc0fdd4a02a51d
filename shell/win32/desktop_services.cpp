// The desktop services on Windows: the notification-area icon with its menu, the taskbar badge
// and the notifications that pages show.
#include "win32_backend.h"

namespace shell::win32 {

struct DesktopServices {};

DesktopServicesPtr start_desktop_services(Win32Backend&) { return DesktopServicesPtr(new DesktopServices); }

std::optional<std::string> service_page_script(const DesktopServices*) { return std::nullopt; }

void DesktopServicesDelete::operator()(DesktopServices* services) const { delete services; }

bool Win32Backend::has_tray_host() { return false; }

Result<void> Win32Backend::create_tray_now(TrayIconConfig) {
    return std::unexpected("the notification-area icon is not part of this build yet");
}

void Win32Backend::taskbar_button_created(HWND) {}

}  // namespace shell::win32
