// Second processes for the Windows system tests: the helper program beside the test program
// (helper.cpp) and the system's own tools, started with a command line of the test's making.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace win32_system_test {

// One argument of a command line, as CommandLineToArgvW reads it back: in quotes, with every
// quote escaped and the backslashes before a quote (or the closing one) doubled.
inline std::wstring command_word(std::wstring_view argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

inline std::filesystem::path test_program_folder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

inline std::filesystem::path helper_program() { return test_program_folder() / L"win32_system_helper.exe"; }

// A name no other test (of this process or of a parallel one) uses.
inline std::string unique_name(std::string_view what) {
    static std::atomic<int> counter = 0;
    return "tovenmark-test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter++);
}

// A named manual-reset event that the helper opens by name.
class Event {
public:
    explicit Event(std::string name) : name_(std::move(name)) {
        handle_ = CreateEventW(nullptr, TRUE, FALSE, std::wstring(name_.begin(), name_.end()).c_str());
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (handle_) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    const std::string& name() const { return name_; }
    std::wstring wide_name() const { return std::wstring(name_.begin(), name_.end()); }

private:
    std::string name_;
    HANDLE handle_ = nullptr;
};

class Child {
public:
    // Starts the command line; with capture, its standard output and errors are kept for
    // output(), else they go where the test's go.
    static std::optional<Child> start(std::wstring command_line, bool capture = false) {
        Child child;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        HANDLE write_end = nullptr;
        if (capture) {
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            if (!CreatePipe(&child.output_, &write_end, &inherit, 0)) return std::nullopt;
            SetHandleInformation(child.output_, HANDLE_FLAG_INHERIT, 0);
            startup.hStdOutput = write_end;
            startup.hStdError = write_end;
        } else {
            startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
            startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION process{};
        const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                            nullptr, nullptr, &startup, &process);
        if (write_end) CloseHandle(write_end);
        if (!started) return std::nullopt;
        CloseHandle(process.hThread);
        child.process_ = process.hProcess;
        return child;
    }

    Child(Child&& other) noexcept
        : process_(std::exchange(other.process_, nullptr)), output_(std::exchange(other.output_, nullptr)) {}
    Child& operator=(Child&&) = delete;
    ~Child() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
            CloseHandle(process_);
        }
        if (output_) CloseHandle(output_);
    }

    HANDLE handle() const { return process_; }

    // The exit code, or nothing when the child is still running after the limit (a safety net
    // against a hang, not a measure of speed).
    std::optional<DWORD> wait(DWORD limit_ms = 60000) {
        if (WaitForSingleObject(process_, limit_ms) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

    // All the child's output, read until it closes it (when it ends).
    std::string output() {
        std::string text;
        char buffer[4096];
        DWORD read = 0;
        while (output_ && ReadFile(output_, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
        return text;
    }

private:
    Child() = default;
    HANDLE process_ = nullptr;
    HANDLE output_ = nullptr;
};

}  // namespace win32_system_test
