#include <shell/util/paths.h>

#include <cstdlib>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace shell {

namespace {

struct TestFolders {
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> local_data;
    std::optional<std::filesystem::path> downloads;
};

TestFolders& test_folders() {
    static TestFolders folders;
    return folders;
}

// The known folder as the shell keeps it for this user. The environment variables of the same
// names (APPDATA, LOCALAPPDATA) are not read: any program may have set them to something else
// for its children, and the installer, the uninstaller and the system's settings go by the
// known folder.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR known = nullptr;
    std::optional<std::filesystem::path> folder;
    if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &known) == S_OK && known && *known) {
        folder = std::filesystem::path(known);
        if (!folder->is_absolute()) folder.reset();
    }
    CoTaskMemFree(known);
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> user_config_dir() {
    if (test_folders().config) return test_folders().config;
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> user_local_data_dir() {
    if (test_folders().local_data) return test_folders().local_data;
    return known_folder(FOLDERID_LocalAppData);
}

void set_user_folders_for_testing(std::optional<std::filesystem::path> config,
                                  std::optional<std::filesystem::path> local_data) {
    test_folders().config = std::move(config);
    test_folders().local_data = std::move(local_data);
}

std::optional<std::filesystem::path> user_downloads_dir() {
    if (test_folders().downloads) return test_folders().downloads;
    return known_folder(FOLDERID_Downloads);
}

void set_downloads_folder_for_testing(std::optional<std::filesystem::path> folder) {
    test_folders().downloads = std::move(folder);
}

std::optional<std::filesystem::path> executable_path() {
    // The module's file name has no length limit of its own beyond the system's longest path; a
    // buffer it fills to the end was too short.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    // A path in the long form ("\\?\C:\...") is absolute too.
    std::filesystem::path path(buffer);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace shell
