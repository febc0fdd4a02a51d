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

}  // namespace shell
