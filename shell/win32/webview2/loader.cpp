#include "loader.h"

#include <objbase.h>

#include <shell/os/wide_text.h>

namespace shell::win32::webview2 {

namespace {

// GetProcAddress answers a generic function pointer; the cast through void(*)() says that the
// type is the caller's to know.
template <class Function>
Function function_of(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

std::optional<Loader> load_loader(const std::filesystem::path& dll) {
    // A file that is there but broken would otherwise make the system ask the user about it.
    DWORD previous_mode = 0;
    const bool mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
    // The loader's own dependencies are looked for in its folder first.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (mode_set) SetThreadErrorMode(previous_mode, nullptr);
    if (!module) return std::nullopt;
    Loader loader;
    loader.create_environment = function_of<Loader::CreateEnvironment>(module, "CreateCoreWebView2EnvironmentWithOptions");
    loader.browser_version = function_of<Loader::BrowserVersion>(module, "GetAvailableCoreWebView2BrowserVersionString");
    if (!loader.create_environment || !loader.browser_version) {
        FreeLibrary(module);
        return std::nullopt;
    }
    return loader;
}

std::optional<std::string> runtime_version(const Loader& loader) {
    LPWSTR version = nullptr;
    const HRESULT result = loader.browser_version(nullptr, &version);
    std::optional<std::string> found;
    if (SUCCEEDED(result) && version && *version) found = detail::from_wide(version);
    CoTaskMemFree(version);
    return found;
}

std::filesystem::path executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

}  // namespace shell::win32::webview2
