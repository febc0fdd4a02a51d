// The second process of the single-instance and argument tests: it holds or probes the instance
// lock, keeps a handover window, or reports its own arguments, as its first argument says.
//   hold <identifier> <ready event> <release event>   holds the lock until the release event
//   probe <identifier>                                exit code 0 first, 1 not first
//   receive <identifier> <ready event> <output file>  a handover window until one handover came
//   arguments <output file>                           writes process_arguments()
//   executable <output file>                          writes executable_path()
// Files are written as JSON in UTF-8; exit code 3 is a failure of the helper itself.
#include <single_instance.h>

#include <shell/os/arguments.h>
#include <shell/os/wide_text.h>
#include <shell/util/paths.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using shell::detail::from_wide;
using shell::detail::to_wide;

constexpr int helper_failed = 3;
// A helper never outlives a test that forgot it.
constexpr DWORD longest_life_ms = 120000;

struct Receiver {
    std::filesystem::path output;
    int ignored = 0;
};
Receiver receiver;

bool write_json(const std::filesystem::path& path, const nlohmann::json& json) {
    std::ofstream out(path, std::ios::binary);
    out << json.dump();
    return static_cast<bool>(out);
}

LRESULT CALLBACK receive_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        auto handover = shell::win32::read_handover(*data);
        if (!handover) {
            ++receiver.ignored;
            return FALSE;
        }
        const nlohmann::json json{{"arguments", handover->arguments}, {"cwd", handover->cwd}, {"ignored", receiver.ignored}};
        if (!write_json(receiver.output, json)) return FALSE;
        PostQuitMessage(0);
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int failed(const char* what) {
    std::fprintf(stderr, "win32_system_helper: %s failed (error %lu)\n", what, GetLastError());
    return helper_failed;
}

HANDLE open_event(const std::string& name) { return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, to_wide(name).c_str()); }

int hold(const std::string& identifier, const std::string& ready_name, const std::string& release_name) {
    auto lock = shell::win32::InstanceLock::acquire(identifier);
    if (!lock) return helper_failed;
    if (!lock->first()) return 1;
    HANDLE ready = open_event(ready_name);
    HANDLE release = open_event(release_name);
    if (!ready || !release || !SetEvent(ready)) return helper_failed;
    return WaitForSingleObject(release, longest_life_ms) == WAIT_OBJECT_0 ? 0 : helper_failed;
}

int probe(const std::string& identifier) {
    auto lock = shell::win32::InstanceLock::acquire(identifier);
    if (!lock) return helper_failed;
    return lock->first() ? 0 : 1;
}

int receive(const std::string& identifier, const std::string& ready_name, const std::string& output) {
    receiver.output = std::filesystem::path(to_wide(output));
    const std::wstring window_class = shell::win32::handover_window_class(identifier);
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = receive_message;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = window_class.c_str();
    if (!RegisterClassExW(&description)) return failed("RegisterClassExW");
    HWND window = CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  description.hInstance, nullptr);
    if (!window) return failed("CreateWindowExW");
    HANDLE ready = open_event(ready_name);
    if (!ready || !SetEvent(ready)) return failed("the ready event");
    SetTimer(window, 1, longest_life_ms, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER) return helper_failed;
        DispatchMessageW(&message);
    }
    return 0;
}

int arguments(const std::string& output) {
    return write_json(std::filesystem::path(to_wide(output)), shell::detail::process_arguments()) ? 0 : helper_failed;
}

int executable(const std::string& output) {
    const auto path = shell::executable_path();
    const nlohmann::json json = path ? nlohmann::json(from_wide(path->wstring())) : nlohmann::json(nullptr);
    return write_json(std::filesystem::path(to_wide(output)), json) ? 0 : helper_failed;
}

}  // namespace

int main() {
    // The helper's own arguments come through the function under test only in "arguments"; the
    // others read them the same way, which the arguments test checks first.
    const std::vector<std::string> argv = shell::detail::process_arguments();
    if (argv.size() < 2) return helper_failed;
    const std::string& mode = argv[1];
    if (mode == "hold" && argv.size() == 5) return hold(argv[2], argv[3], argv[4]);
    if (mode == "probe" && argv.size() == 3) return probe(argv[2]);
    if (mode == "receive" && argv.size() == 5) return receive(argv[2], argv[3], argv[4]);
    if (mode == "arguments" && argv.size() >= 3) return arguments(argv[2]);
    if (mode == "executable" && argv.size() == 3) return executable(argv[2]);
    std::fprintf(stderr, "win32_system_helper: unknown mode or arguments\n");
    return helper_failed;
}
