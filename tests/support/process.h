// Child processes for tests: start a program with its own arguments, environment and folder,
// read what it prints, wait for it with a time limit. A child still running when its Process is
// destroyed is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovenmark::testing {

using namespace std::chrono_literals;

struct ProcessOptions {
    std::vector<std::string> argv = {};  // program first; found on PATH when it has no "/"
    std::vector<std::pair<std::string, std::string>> set_env = {};
    std::vector<std::string> unset_env = {};
    std::string cwd = {};                // "" keeps the test's own
};

class Process {
public:
    static std::expected<Process, std::string> start(const ProcessOptions& options);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }

    // The next line of standard output (without its newline), or nothing when none came within
    // the limit or the output ended.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = 30s);
    // Reads lines until one satisfies the predicate; every line read is kept in lines().
    template <class Predicate>
    std::optional<std::string> read_line_until(Predicate predicate, std::chrono::milliseconds limit = 30s);
    const std::vector<std::string>& lines() const { return lines_; }

    // Everything the child wrote to standard error so far.
    const std::string& error_output();

    // The exit code (128 + signal number when a signal ended it), or nothing within the limit.
    std::optional<int> wait(std::chrono::milliseconds limit = 30s);

    // Closes the child's standard input.
    void close_input();
    // SIGTERM, then SIGKILL if it has not ended within the grace period.
    void stop(std::chrono::milliseconds grace = 5s);

private:
    Process() = default;
    // Reads what the pipes have, waiting up to `limit` for something to arrive.
    void pump(std::chrono::milliseconds limit);
    void release();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string output_buffer_;
    std::string error_buffer_;
    std::vector<std::string> lines_;
    std::optional<int> exit_code_;
};

template <class Predicate>
std::optional<std::string> Process::read_line_until(Predicate predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = read_line(left);
        if (!line) return std::nullopt;
        if (predicate(*line)) return line;
    }
}

// The web processes that this process (a web view's UI process) started, found by walking /proc.
std::vector<pid_t> own_web_processes();

// A window manager (openbox) on the test's display, started and ready: what tests need for
// focus, full screen and minimizing, which are the window manager's to give. Stop it with
// stop() when the test ends.
std::expected<Process, std::string> start_window_manager();

}  // namespace tovenmark::testing
