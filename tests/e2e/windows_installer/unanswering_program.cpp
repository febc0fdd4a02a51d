// A running program that doesn't quit when asked, for the installer's test: it takes the instance
// lock and keeps the hand-over window as the program does, keeps the loader beside it loaded, and
// then never reads a message (as a program that hangs), until the test tells it to end.
//   unanswering-program.exe <ready file> <stop file>
// It writes the ready file once it holds everything, and ends when the stop file is there (or
// after two minutes, so that it never outlives a test that forgot it).
#include <single_instance.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <shellapi.h>

namespace {

constexpr char identifier[] = "io.tovenmark.desktop";
constexpr auto longest_life = std::chrono::minutes(2);

std::filesystem::path own_folder() {
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 3) {
        std::fprintf(stderr, "usage: unanswering-program <ready file> <stop file>\n");
        return 2;
    }
    const std::filesystem::path ready(arguments[1]), stop(arguments[2]);

    auto lock = shell::win32::InstanceLock::acquire(identifier);
    if (!lock || !lock->first()) {
        std::fprintf(stderr, "unanswering-program: the instance lock is taken\n");
        return 1;
    }
    const std::wstring window_class = shell::win32::handover_window_class(identifier);
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = window_class.c_str();
    if (!RegisterClassExW(&description) ||
        !CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, description.hInstance,
                         nullptr)) {
        std::fprintf(stderr, "unanswering-program: no hand-over window (error %lu)\n", GetLastError());
        return 1;
    }
    if (!LoadLibraryExW((own_folder() / L"WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        std::fprintf(stderr, "unanswering-program: no loader beside it (error %lu)\n", GetLastError());
        return 1;
    }
    std::ofstream(ready) << "ready\n";

    const auto end = std::chrono::steady_clock::now() + longest_life;
    while (!std::filesystem::exists(stop) && std::chrono::steady_clock::now() < end) Sleep(100);
    return 0;
}
