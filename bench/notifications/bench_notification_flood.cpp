// A page's flood of notifications against the program's own process: the real program's set-up
// (services, permission lists, the start screen, which may notify) in this process, with the
// desktop's notification daemon played by the tests' stand-in on the session bus. Prints the
// process's memory before and after the flood, and how long a stream of small notifications
// takes. It prints, it doesn't judge.
//
//   bench_notification_flood [--count N] [--body-mib M] [--stream N]
// Run it through bench/notifications/run, which gives it a display, a bus and the stand-in.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <shell/app.h>
#include <shell/detail/ipc.h>

#include "lib/startup.h"
#include "test_home.h"
#include "testing_access.h"

namespace {

namespace gt = shell::gtk::testing;
using namespace std::chrono_literals;

// The process's resident memory now and at its peak, in MiB.
struct Memory {
    double resident = 0;
    double peak = 0;
};
Memory memory_of(const std::string& status_file) {
    Memory memory;
    std::ifstream status(status_file);
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) memory.resident = std::atof(line.c_str() + 6) / 1024;
        if (line.starts_with("VmHWM:")) memory.peak = std::atof(line.c_str() + 6) / 1024;
    }
    return memory;
}
Memory memory_now() { return memory_of("/proc/self/status"); }

// The peak of this process and of its children (the web engine's web and network processes)
// starts again from what each holds now, so that each phase gets a peak of its own.
void restart_peaks(const std::vector<pid_t>& children) {
    std::ofstream("/proc/self/clear_refs") << "5";
    for (pid_t child : children) std::ofstream("/proc/" + std::to_string(child) + "/clear_refs") << "5";
}

// The engine's processes that this one started, with their names.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("PPid:")) {
                if (std::atol(line.c_str() + 5) == self) children.push_back(std::atol(name.c_str()));
                break;
            }
        }
    }
    return children;
}

std::string process_name(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

long option(int argc, char** argv, const char* name, long fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atol(argv[i + 1]);
    }
    return fallback;
}

// A loopback port that refuses connections, so that the window stays on the start screen.
int refused_port(int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    const long count = option(argc, argv, "--count", 1500);
    const long body_mib = option(argc, argv, "--body-mib", 1);
    const long stream = option(argc, argv, "--stream", 10000);

    tovenmark::testing::TestHome home("notification-flood");
    if (!home) {
        std::fprintf(stderr, "no home for the run\n");
        return 1;
    }
    int fd = -1;
    const int port = refused_port(fd);
    if (port == 0) {
        std::fprintf(stderr, "no loopback port\n");
        return 1;
    }
    home.write_custom_server("http://127.0.0.1:" + std::to_string(port));

    auto app = tovenmark::application_builder().build(tovenmark::compiled_context(), shell::gtk::make_backend);
    if (!app) {
        std::fprintf(stderr, "the program's shell can't be built: %s\n", app.error().c_str());
        return 1;
    }
    int status = 0;
    app->run([&](shell::AppHandle& handle, const shell::RunEvent& event) {
        tovenmark::handle_run_event(handle, event);
        if (event.kind() != shell::RunEvent::Kind::Ready) return;
        shell::AppHandle app = handle;
        gt::post([&, app]() mutable {
            auto done = [&](int code) {
                status = code;
                app.exit(0);
            };
            if (!gt::wait_for_load(app, "main", 0)) return done(1);
            gt::run_for(2s);  // the start screen settles

            // A flood: every notification at once, each with a body of body_mib MiB, each to
            // stay until the user acts on it; through the page's Notification interface, then
            // straight through the shell's commands, as a page can call them too.
            const std::string body = "const body = 'x'.repeat(" + std::to_string(body_mib) + " * 1024 * 1024);\n";
            const std::string through_interface =
                body + "const shown = [];\n" +
                "for (let i = 0; i < " + std::to_string(count) + "; i += 1) {\n" +
                "  shown.push(new Promise((resolve) => {\n"
                "    const n = new Notification('Flood ' + i, { body, requireInteraction: true });\n"
                "    n.onshow = () => resolve(true);\n"
                "    n.onerror = () => resolve(false);\n"
                "  }));\n"
                "}\n"
                "return (await Promise.all(shown)).filter((shown) => shown).length;\n";
            const std::string through_commands =
                body + "const shown = [];\n" +
                "for (let i = 0; i < " + std::to_string(count) + "; i += 1) {\n" +
                "  shown.push(window.__SHELL__.invoke('notification:notify',\n"
                "    { options: { title: 'Flood ' + i, body, requireInteraction: true } }).then(() => true, () => false));\n"
                "}\n"
                "return (await Promise.all(shown)).filter((shown) => shown).length;\n";
            // The same with the largest body a command may have, which the program reads.
            const std::string under_limit_body =
                "const body = 'x'.repeat(" + std::to_string(shell::detail::max_command_body - 1024) + ");\n";
            const std::string through_commands_within =
                under_limit_body + through_commands.substr(through_commands.find('\n') + 1);
            // Small ones, all at once, as a busy chat would send them.
            const std::string stream_script =
                "const shown = [];\n"
                "for (let i = 0; i < " + std::to_string(stream) + "; i += 1) {\n" +
                "  shown.push(window.__SHELL__.invoke('notification:notify',\n"
                "    { options: { title: 'Message ' + i, body: 'New message' } }).then(() => true, (e) => String(e)));\n"
                "}\n"
                "const outcomes = await Promise.all(shown);\n"
                "const failed = outcomes.filter((shown) => shown !== true);\n"
                "return failed.length ? { shown: outcomes.length - failed.length, first_failure: failed[0] }\n"
                "                     : outcomes.length;\n";

            const Memory before = memory_now();
            std::printf("the program's own process (resident) before: %.0f MiB\n", before.resident);
            struct Phase {
                const char* name;
                const std::string& script;
                long notifications;
            };
            const Phase phases[] = {
                {"flood through the Notification interface", through_interface, count},
                {"flood through the commands", through_commands, count},
                {"flood through the commands, bodies just within the limit", through_commands_within, count},
                {"small ones", stream_script, stream},
            };
            const std::vector<pid_t> children = child_processes();
            for (const Phase& phase : phases) {
                restart_peaks(children);
                const auto started = std::chrono::steady_clock::now();
                auto shown = gt::evaluate(app, "main", phase.script, 900s);
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                const Memory after = memory_now();
                gt::run_for(2s);
                const Memory settled = memory_now();
                std::printf("%s: %ld notifications, %s shown in %.2f s; resident after %.0f MiB, 2 s later %.0f MiB, "
                            "peak %.0f MiB\n",
                            phase.name, phase.notifications, shown ? shown->dump().c_str() : shown.error().c_str(),
                            seconds, after.resident, settled.resident, settled.peak);
                for (pid_t child : children) {
                    const Memory memory = memory_of("/proc/" + std::to_string(child) + "/status");
                    std::printf("  %s (%d): resident 2 s later %.0f MiB, peak %.0f MiB\n", process_name(child).c_str(),
                                int(child), memory.resident, memory.peak);
                }
                std::fflush(stdout);
            }
            done(0);
        });
    });
    ::close(fd);
    return status;
}
