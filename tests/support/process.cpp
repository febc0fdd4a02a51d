#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace tovenmark::testing {

namespace {

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::expected<Process, std::string> Process::start(const ProcessOptions& options) {
    if (options.argv.empty()) return std::unexpected("no program to start");
    int input[2], output[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
    if (::pipe2(output, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
    if (::pipe2(errors, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));

    // The environment: the test's own, less what is unset, with what is set.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool drop = false;
        for (const auto& unset : options.unset_env) drop = drop || name == unset;
        for (const auto& [set, value] : options.set_env) drop = drop || name == set;
        if (!drop) environment.emplace_back(text);
    }
    for (const auto& [name, value] : options.set_env) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = options.argv;
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so that stop() reaches what the child starts too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        ::close(errors[0]);
        return std::unexpected("couldn't start " + arguments[0] + ": " + std::strerror(spawned));
    }
    Process process;
    process.pid_ = pid;
    process.input_ = input[1];
    process.output_ = output[0];
    process.errors_ = errors[0];
    return process;
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
    if (this == &other) return *this;
    release();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    output_ = std::exchange(other.output_, -1);
    errors_ = std::exchange(other.errors_, -1);
    output_buffer_ = std::move(other.output_buffer_);
    error_buffer_ = std::move(other.error_buffer_);
    lines_ = std::move(other.lines_);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    return *this;
}

Process::~Process() { release(); }

void Process::release() {
    if (pid_ > 0 && !exit_code_) stop(2s);
    for (int* fd : {&input_, &output_, &errors_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    pid_ = -1;
}

void Process::pump(std::chrono::milliseconds limit) {
    pollfd fds[2];
    int count = 0;
    if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
    if (errors_ >= 0) fds[count++] = {errors_, POLLIN, 0};
    if (count == 0) {
        std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(20)));
        return;
    }
    if (::poll(fds, count, static_cast<int>(limit.count())) <= 0) return;
    for (int i = 0; i < count; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
        const bool is_output = fds[i].fd == output_;
        if (n <= 0) {
            ::close(fds[i].fd);
            (is_output ? output_ : errors_) = -1;
            continue;
        }
        (is_output ? output_buffer_ : error_buffer_).append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto newline = output_buffer_.find('\n'); newline != std::string::npos) {
            std::string line = output_buffer_.substr(0, newline);
            output_buffer_.erase(0, newline + 1);
            lines_.push_back(line);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || output_ < 0) return std::nullopt;
        pump(std::min(left, std::chrono::milliseconds(100)));
    }
}

const std::string& Process::error_output() {
    pump(std::chrono::milliseconds(0));
    return error_buffer_;
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_code_ = decode_status(status);
            // What it wrote before it ended (its own children may hold the pipes a while).
            const auto drain_until = std::chrono::steady_clock::now() + 2s;
            while ((output_ >= 0 || errors_ >= 0) && std::chrono::steady_clock::now() < drain_until) {
                pump(std::chrono::milliseconds(50));
            }
            return exit_code_;
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pump(std::min(left, std::chrono::milliseconds(20)));
    }
}

void Process::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void Process::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || exit_code_) return;
    ::kill(-pid_, SIGTERM);
    if (wait(grace)) return;
    ::kill(-pid_, SIGKILL);
    (void)wait(10s);
}

std::vector<pid_t> own_web_processes() {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        names[pid] = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (state != "Z") parents[pid] = parent;
    }
    std::set<pid_t> tree{getpid()};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [pid, parent] : parents) {
            if (tree.contains(parent) && !tree.contains(pid)) grew = tree.insert(pid).second;
        }
    }
    std::vector<pid_t> found;
    for (pid_t pid : tree) {
        if (names[pid].starts_with("WebKitWebProces")) found.push_back(pid);
    }
    return found;
}

std::expected<Process, std::string> start_window_manager() {
    auto manager = Process::start({.argv = {"openbox", "--sm-disable", "--startup", "echo window-manager-ready"}});
    if (!manager) return manager;
    if (!manager->read_line_until([](const std::string& line) { return line == "window-manager-ready"; })) {
        return std::unexpected("the window manager did not start: " + manager->error_output());
    }
    return manager;
}

}  // namespace tovenmark::testing
