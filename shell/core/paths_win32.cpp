#include <shell/util/paths.h>

#include <cstdlib>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace shell {

std::optional<std::filesystem::path> user_config_dir() {
    // The roaming application-data folder: APPDATA, which the system sets for every process from
    // that known folder (and which a test points elsewhere, as XDG_CONFIG_HOME on Linux), else
    // the known folder itself. A relative value is ignored.
    if (const wchar_t* roaming = _wgetenv(L"APPDATA"); roaming && *roaming) {
        std::filesystem::path folder(roaming);
        if (folder.is_absolute()) return folder;
    }
    PWSTR known = nullptr;
    std::optional<std::filesystem::path> folder;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known) == S_OK) {
        folder = std::filesystem::path(known);
    }
    CoTaskMemFree(known);
    return folder;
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
