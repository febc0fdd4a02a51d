// The program in a process of its own, for the Windows backend's tests: started with arguments,
// its stand-in engine's log read, its page driven, its windows found, its end awaited.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace win32_backend_test {

using Json = nlohmann::json;

// The folder of this test program, where the programs it starts are built.
std::filesystem::path test_folder();

// Windows' quoting of one argument of a command line (CommandLineToArgvW reads it back as it was).
std::wstring quote_argument(const std::wstring& argument);

// The output of a command line run to its end (a tool of the system such as reg.exe), and its
// exit code.
struct Output {
    std::string text;
    DWORD exit_code = 0;
};
Output run_tool(const std::wstring& command_line);

class ProgramProcess {
public:
    // Starts the executable with the arguments; its stand-in engine logs to `log` (which is
    // removed first).
    ProgramProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                   std::filesystem::path log);
    ~ProgramProcess();  // ends the process if it still runs
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool started() const { return process_.hProcess != nullptr; }
    DWORD id() const { return process_.dwProcessId; }
    const std::filesystem::path& log() const { return log_; }

    // The exit code once the process has ended within the limit; nothing while it runs.
    std::optional<DWORD> wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The message loop of its main thread ends (as when the session ends).
    void end_loop();

    // The lines of its log so far.
    std::vector<Json> lines() const;
    // The first line of the log that the predicate accepts, waiting for it while the process
    // runs (at most `limit`); nothing when none came.
    std::optional<Json> wait_for(const std::function<bool(const Json&)>& accept,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The page acts (see standin_engine.h); false when the stand-in didn't take the request.
    bool act(const Json& request);

    // Its top-level window of this class (and title, when one is given), waiting for it up to
    // the limit.
    HWND find_window(const wchar_t* window_class, const wchar_t* title = nullptr,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    PROCESS_INFORMATION process_{};
    std::filesystem::path log_;
};

// Waits, a short pause at a time, until the condition holds or the limit passes; its last answer.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace win32_backend_test
