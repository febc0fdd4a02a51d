// The SDK's loader, WebView2Loader.dll, loaded at run time: the two functions of it the engine
// calls, found by name.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <optional>
#include <string>

namespace shell::win32::webview2 {

struct Loader {
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                        ICoreWebView2EnvironmentOptions* options,
                                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
    using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

    CreateEnvironment create_environment = nullptr;
    BrowserVersion browser_version = nullptr;
};

// The loader in this file, or nullopt when there is none or it is no loader (a file that is no
// DLL, a DLL without the two functions). The library stays loaded for the rest of the process:
// objects of the runtime it hands out may outlive any owner here. The system shows no dialog
// on the way.
std::optional<Loader> load_loader(const std::filesystem::path& dll);

// The version of the WebView2 runtime that the loader finds on this machine, or nullopt when
// it finds none.
std::optional<std::string> runtime_version(const Loader& loader);

// The folder of the running executable.
std::filesystem::path executable_folder();

}  // namespace shell::win32::webview2
