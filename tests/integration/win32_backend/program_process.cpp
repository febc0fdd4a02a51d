#include "program_process.h"

#include <fstream>
#include <thread>

#include <shell/os/wide_text.h>

#include "standin_engine.h"

namespace win32_backend_test {

namespace fs = std::filesystem;
using shell::detail::from_wide;
using shell::detail::to_wide;

fs::path test_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return fs::path(buffer).parent_path();
}

std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

Output run_tool(const std::wstring& command_line) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    Output output;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return output;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring line = command_line;
    const BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                     &startup, &process);
    CloseHandle(write_end);
    if (made) {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) output.text.append(chunk, got);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &output.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        output.exit_code = static_cast<DWORD>(-1);
    }
    CloseHandle(read_end);
    return output;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ProgramProcess::ProgramProcess(const fs::path& executable, const std::vector<std::string>& arguments, fs::path log)
    : log_(std::move(log)) {
    std::error_code ignored;
    fs::remove(log_, ignored);
    std::wstring line = quote_argument(executable.native());
    for (const std::string& argument : arguments) line += L" " + quote_argument(to_wide(argument));
    // The engine's log is named by the environment, which the child inherits.
    SetEnvironmentVariableW(L"TOVENMARK_STANDIN_LOG", log_.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process_)) {
        process_ = {};
    }
    SetEnvironmentVariableW(L"TOVENMARK_STANDIN_LOG", nullptr);
}

ProgramProcess::~ProgramProcess() {
    if (!process_.hProcess) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, 10000);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

std::optional<DWORD> ProgramProcess::wait(std::chrono::milliseconds limit) {
    if (!process_.hProcess) return std::nullopt;
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

void ProgramProcess::end_loop() { PostThreadMessageW(process_.dwThreadId, WM_QUIT, 0, 0); }

std::vector<Json> ProgramProcess::lines() const {
    std::vector<Json> found;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
        Json parsed = Json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) found.push_back(std::move(parsed));
    }
    return found;
}

std::optional<Json> ProgramProcess::wait_for(const std::function<bool(const Json&)>& accept,
                                             std::chrono::milliseconds limit) {
    std::optional<Json> match;
    eventually(
        [&] {
            for (const Json& line : lines()) {
                if (accept(line)) {
                    match = line;
                    return true;
                }
            }
            // A process that has ended writes nothing more.
            return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
        },
        limit);
    return match;
}

bool ProgramProcess::act(const Json& request) {
    const std::wstring control_class = tovenmark::testing::standin_control_class(id());
    HWND control = nullptr;
    eventually([&] { return (control = FindWindowExW(HWND_MESSAGE, nullptr, control_class.c_str(), nullptr)) != nullptr; });
    if (!control) return false;
    const std::string text = request.dump();
    COPYDATASTRUCT data{tovenmark::testing::standin_control_tag, static_cast<DWORD>(text.size()),
                        const_cast<char*>(text.data())};
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(control, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000,
                             &answer)) {
        return false;
    }
    return answer == TRUE;
}

HWND ProgramProcess::find_window(const wchar_t* window_class, const wchar_t* title, std::chrono::milliseconds limit) {
    struct Search {
        DWORD process;
        const wchar_t* window_class;
        const wchar_t* title;
        HWND found = nullptr;
    } search{id(), window_class, title};
    eventually(
        [&] {
            EnumWindows(
                [](HWND window, LPARAM data) -> BOOL {
                    auto& search = *reinterpret_cast<Search*>(data);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(window, &owner);
                    wchar_t name[256] = {};
                    GetClassNameW(window, name, 256);
                    wchar_t text[256] = {};
                    if (search.title) GetWindowTextW(window, text, 256);
                    if (owner == search.process && std::wstring_view(name) == search.window_class &&
                        (!search.title || std::wstring_view(text) == search.title)) {
                        search.found = window;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        limit);
    return search.found;
}

}  // namespace win32_backend_test
