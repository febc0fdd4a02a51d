// The file operations of shell/util/files.h with the Win32 file API.
#include <shell/util/files.h>

#include <array>
#include <cstdint>
#include <utility>

#include <windows.h>

#include <shell/os/error_text.h>

namespace shell {

namespace {

constexpr std::string_view not_regular = "Not a regular file";

using detail::windows_error_text;

std::unexpected<std::string> last_error() { return std::unexpected(windows_error_text(GetLastError())); }

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
};

// A handle's file is a regular file: on a disk, not a folder.
bool is_regular(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
           !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // A folder isn't even opened; devices and pipes are refused once open, before any read.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::unexpected(std::string(not_regular));
    }
    Handle file{CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file.valid()) return last_error();
    if (!is_regular(file.handle)) return std::unexpected(std::string(not_regular));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size)) return last_error();
    if (static_cast<std::uintmax_t>(size.QuadPart) > limit) {
        return std::unexpected("Longer than " + std::to_string(limit) + " bytes");
    }

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t have = 0;
    // One byte more than the limit allows shows a file that grew past it meanwhile.
    std::array<char, 4096> chunk{};
    while (true) {
        char* into = have < bytes.size() ? bytes.data() + have : chunk.data();
        const std::size_t room = have < bytes.size() ? bytes.size() - have : chunk.size();
        DWORD got = 0;
        if (!ReadFile(file.handle, into, static_cast<DWORD>(std::min<std::size_t>(room, 1 << 20)), &got, nullptr)) {
            return last_error();
        }
        if (got == 0) break;
        if (into == chunk.data()) bytes.append(chunk.data(), got);
        have += got;
        if (have > limit) return std::unexpected("Longer than " + std::to_string(limit) + " bytes");
    }
    bytes.resize(have);
    return bytes;
}

Result<void> write_file_atomically(const std::filesystem::path& link, std::string_view bytes) {
    // The file being replaced, when there is one: what the path finally names (through links),
    // and only a regular file. A new file gets the folder's inherited permissions; a replaced one
    // keeps its own, which ReplaceFileW carries over.
    std::filesystem::path path = link;
    bool replaces = false;
    {
        Handle existing{CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        if (existing.valid()) {
            if (!is_regular(existing.handle)) return std::unexpected(std::string(not_regular));
            std::wstring final_path(MAX_PATH, L'\0');
            DWORD length = GetFinalPathNameByHandleW(existing.handle, final_path.data(),
                                                     static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
            if (length >= final_path.size()) {
                final_path.resize(length);
                length = GetFinalPathNameByHandleW(existing.handle, final_path.data(),
                                                   static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
            }
            if (length == 0 || length >= final_path.size()) return last_error();
            final_path.resize(length);
            path = final_path;
            replaces = true;
        } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            return last_error();
        }
    }

    // The new file, beside the one it replaces, under a name the system makes unique.
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = L".";
    std::wstring temporary(MAX_PATH, L'\0');
    if (GetTempFileNameW(folder.c_str(), L"tvm", 0, temporary.data()) == 0) return last_error();
    temporary.resize(wcslen(temporary.c_str()));
    SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_HIDDEN);

    Handle file{CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_HIDDEN, nullptr)};
    auto fail = [&](DWORD error) -> Result<void> {
        if (file.valid()) CloseHandle(std::exchange(file.handle, INVALID_HANDLE_VALUE));
        DeleteFileW(temporary.c_str());
        return std::unexpected(windows_error_text(error));
    };
    if (!file.valid()) return fail(GetLastError());
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 20));
        if (!WriteFile(file.handle, data, chunk, &written, nullptr)) return fail(GetLastError());
        data += written;
        left -= written;
    }
    if (!FlushFileBuffers(file.handle)) return fail(GetLastError());
    if (!CloseHandle(std::exchange(file.handle, INVALID_HANDLE_VALUE))) return fail(GetLastError());
    SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    const bool moved = replaces ? ReplaceFileW(path.c_str(), temporary.c_str(), nullptr,
                                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                : MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!moved) return fail(GetLastError());
    return {};
}

}  // namespace shell
