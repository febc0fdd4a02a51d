/*
 * Gives a download a temporary file in the user's Downloads folder and settles it when the
 * transfer ends. start_download prepares the folder and the file, or refuses with a notice; the
 * ended callback it returns later moves the file to its final name or removes it, and reports the
 * result through the notify functions.
 */
#include "downloads.h"

#include <system_error>

#include <shell/os/wide_text.h>
#include <shell/util/downloads.h>
#include <shell/util/paths.h>

#include "win32_backend.h"

namespace shell::win32 {

namespace {

std::string path_text(const std::filesystem::path& path) { return detail::from_wide(path.native()); }

}  // namespace

std::optional<DownloadTarget> start_download(Win32Backend& backend, const std::string& window_label,
                                             const DownloadStart& start) {
    const std::string name = clean_download_name(start.suggested_name);
    const auto folder = user_downloads_dir();
    detail::Lifeline<Win32Backend> lifeline(backend);
    auto refuse = [&](const std::string& reason) -> std::optional<DownloadTarget> {
        notify_download_failed(backend.desktop_services(), name, reason);
        return std::nullopt;
    };
    if (!folder) return refuse("the system names no Downloads folder");
    // With an error_code, a filesystem error is reported here instead of thrown; a folder that
    // already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return refuse("the folder " + path_text(*folder) + " can't be made (" + error.message() + ")");
    auto temporary = create_download_file(*folder);
    if (!temporary) return refuse("nothing can be saved in " + path_text(*folder) + " (" + temporary.error() + ")");

    DownloadTarget target;
    target.file = *temporary;
    // Runs after start_download has returned, so it captures copies. The backend may be gone by
    // then: lock gives nothing, the file is still moved or removed, and only the notice is left
    // out.
    target.ended = [lifeline, window_label, name, folder = *folder, temporary = *temporary](bool completed,
                                                                                          std::string reason) {
        auto backend = lifeline.lock();
        std::error_code ignored;
        if (!completed) {
            std::filesystem::remove(temporary, ignored);
            // Without a reason the program itself stopped it (its window went): nobody to tell.
            if (backend && !reason.empty()) notify_download_failed(backend->desktop_services(), name, reason);
            return;
        }
        auto saved = move_download_into_place(temporary, folder, name);
        if (!saved) {
            std::filesystem::remove(temporary, ignored);
            if (backend) {
                notify_download_failed(backend->desktop_services(), name,
                                       "it couldn't be saved in " + path_text(folder) + " (" + saved.error() + ")");
            }
            return;
        }
        // The notice takes the path that the move returned, as the final name can differ from name
        // when that one is taken.
        if (backend) notify_download_finished(backend->desktop_services(), *saved, window_label);
    };
    return target;
}

}  // namespace shell::win32
