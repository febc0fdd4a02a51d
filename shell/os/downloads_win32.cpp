// The download files' operations on Windows; downloads_posix.cpp has Linux'.
#include <shell/util/downloads.h>

#include <random>

#include <windows.h>

#include <shell/os/error_text.h>

namespace shell {

using detail::windows_error_text;

Result<std::filesystem::path> create_download_file(const std::filesystem::path& folder) {
    // A hidden file under a random name that nobody has taken: CREATE_NEW fails on a taken one.
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".download-XXXXXX.part";
        for (std::size_t i = 10; i < 16; ++i) name[i] = letters[random() % letters.size()];
        const std::filesystem::path path = folder / name;
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return path;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return std::unexpected(windows_error_text(error));
    }
    return std::unexpected(windows_error_text(ERROR_FILE_EXISTS));
}

Result<std::filesystem::path> move_download_into_place(const std::filesystem::path& temporary,
                                                       const std::filesystem::path& folder, std::string_view name) {
    // A move without MOVEFILE_REPLACE_EXISTING claims the name exclusively: it fails on an
    // existing file, also one that appeared a moment ago.
    constexpr int max_tries = 10'000;
    for (int n = 0; n < max_tries; ++n) {
        const std::filesystem::path target = folder / (n == 0 ? std::string(name) : numbered_download_name(name, n));
        if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            // The file was hidden while it was being written.
            SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
            return target;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return std::unexpected(windows_error_text(error));
    }
    return std::unexpected("every name for the file is taken");
}

}  // namespace shell
