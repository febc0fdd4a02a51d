// Downloads on Windows, as on the other desktops: every download of a page is saved in the
// user's Downloads known folder under the name the server or page suggests, made safe
// (clean_download_name). The engine writes to a hidden file of the program's in that folder;
// when it is complete the file is moved to its name, or to the next free "name (1).ext", ...,
// never over a file that is there. A download that fails leaves nothing behind. The notice
// (download_notices.h) tells the user when it is saved or why it failed. Internal to
// shell/win32; main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <shell/win32/web_view.h>

namespace shell::win32 {

class Win32Backend;
struct DesktopServices;

// Where a download of the window with this label goes, or nothing when it can't go anywhere
// (the folder can't be made or written to: the user is told, and nothing is downloaded).
std::optional<DownloadTarget> start_download(Win32Backend& backend, const std::string& window_label,
                                             const DownloadStart& start);

// The notices (desktop_services.cpp); nothing when the services aren't there.
void notify_download_finished(DesktopServices* services, const std::filesystem::path& file,
                              const std::string& window_label);
void notify_download_failed(DesktopServices* services, std::string_view name, std::string_view reason);

}  // namespace shell::win32
