// Processes of their own: the single-instance guard, the start-up command line, the deep-link
// registration and a failing set-up hook. The application is the small program instance_app.
#include <fstream>
#include <iterator>
#include <string>

#include <shell/detail/desktop_entry.h>

#include "harness.h"

namespace shell_gtk_test {
namespace {

using shell::Json;
using tovenmark::testing::Process;
using tovenmark::testing::ProcessOptions;

class InstanceTest : public ShellTest {
protected:
    Process start(std::vector<std::string> arguments, std::vector<std::pair<std::string, std::string>> env = {},
                  std::string cwd = {}) {
        ProcessOptions options{.argv = {SHELL_GTK_INSTANCE_APP}, .set_env = std::move(env), .cwd = std::move(cwd)};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        auto process = Process::start(options);
        if (!process) {
            ADD_FAILURE() << process.error();
            std::abort();
        }
        return std::move(*process);
    }

    // The next event the program prints, of this kind.
    static std::optional<Json> next_event(Process& process, std::string_view kind) {
        auto line = process.read_line_until([&](const std::string& text) {
            const Json event = Json::parse(text, nullptr, false);
            return event.is_object() && event.value("event", "") == kind;
        });
        if (!line) return std::nullopt;
        return Json::parse(*line);
    }

    static std::vector<std::string> events_of(const Process& process) {
        std::vector<std::string> kinds;
        for (const auto& line : process.lines()) {
            const Json event = Json::parse(line, nullptr, false);
            if (event.is_object()) kinds.push_back(event.value("event", "?"));
        }
        return kinds;
    }
};

TEST_F(InstanceTest, ASecondStartHandsItsArgumentsAndFolderToTheRunningOneAndEnds) {
    Process primary = start({});
    auto setup = next_event(primary, "setup");
    ASSERT_TRUE(setup) << primary.error_output();
    EXPECT_EQ((*setup)["start_links"], Json::array());
    ASSERT_TRUE(next_event(primary, "ready"));

    const std::filesystem::path folder = home_ / "elsewhere";
    std::filesystem::create_directories(folder);
    Process second = start({"tovenmark://invoices/42?tab=2"}, {}, folder.string());
    EXPECT_EQ(second.wait(), 0) << second.error_output();
    EXPECT_TRUE(events_of(second).empty()) << "the second start set nothing up: " << second.lines().front();

    auto link = next_event(primary, "open-url");
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)["links"], (Json{"tovenmark://invoices/42?tab=2"}));
    auto handed = next_event(primary, "second-instance");
    ASSERT_TRUE(handed);
    EXPECT_EQ((*handed)["args"], (Json{SHELL_GTK_INSTANCE_APP, "tovenmark://invoices/42?tab=2"}));
    EXPECT_EQ((*handed)["cwd"], folder.string());

    // The link went to the deep-link service before the guard's callback.
    const auto kinds = events_of(primary);
    EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()),
              (std::vector<std::string>{"open-url", "second-instance"}));

    Process last = start({"exit-now"});
    EXPECT_EQ(last.wait(), 0);
    EXPECT_EQ(primary.wait(), 7) << "exit(code) ends the run with that code";
}

TEST_F(InstanceTest, ArgumentsAreNeverReadAsOptions) {
    Process primary = start({});
    ASSERT_TRUE(next_event(primary, "ready")) << primary.error_output();

    const std::vector<std::string> arguments = {"--help", "--gapplication-service", "--", "-x", "", "tovenmark://a"};
    Process second = start(arguments);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(second.lines().empty()) << "nothing printed, no help: " << second.lines().front();

    auto handed = next_event(primary, "second-instance");
    ASSERT_TRUE(handed);
    Json expected = Json::array({SHELL_GTK_INSTANCE_APP});
    for (const auto& argument : arguments) expected.push_back(argument);
    EXPECT_EQ((*handed)["args"], expected);
    EXPECT_EQ(std::ranges::count(events_of(primary), std::string("open-url")), 0)
        << "a link among other arguments is no link";
}

TEST_F(InstanceTest, TheStartLinksAreOneLinkOfTheConfiguredScheme) {
    struct Case {
        std::vector<std::string> arguments;
        Json links;
    };
    // (Every form of argument list is in the command-line table; these go end to end.)
    const Case cases[] = {
        {{"tovenmark://invoices/42"}, {"tovenmark://invoices/42"}},
        {{"https://app.tovenmark.com/x"}, Json::array()},
        {{"--help"}, Json::array()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.empty() ? "(none)" : test.arguments.front());
        Process primary = start(test.arguments, {{"INSTANCE_APP_EXIT_WHEN_READY", "1"}});
        auto setup = next_event(primary, "setup");
        ASSERT_TRUE(setup) << primary.error_output();
        EXPECT_EQ((*setup)["start_links"], test.links);
        EXPECT_EQ(primary.wait(), 0);
    }
}

TEST_F(InstanceTest, WithoutASessionBusEveryStartRunsOnItsOwn) {
    const std::vector<std::pair<std::string, std::string>> no_bus = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_ / "no-bus").string()}};
    Process first = start({}, no_bus);
    ASSERT_TRUE(next_event(first, "ready")) << first.error_output();
    auto env = no_bus;
    env.emplace_back("INSTANCE_APP_EXIT_WHEN_READY", "1");
    Process second = start({"tovenmark://x"}, env);
    EXPECT_TRUE(next_event(second, "ready")) << second.error_output();
    EXPECT_EQ(second.wait(), 0);
    first.stop();
}

TEST_F(InstanceTest, AFailingSetupHookEndsTheProcessWithItsText) {
    Process primary = start({}, {{"INSTANCE_APP_FAIL_SETUP", "the tray is broken"}});
    EXPECT_EQ(primary.wait(), 1);
    EXPECT_NE(primary.error_output().find("Failed to setup app: the tray is broken\n"), std::string::npos)
        << primary.error_output();
    EXPECT_EQ(std::ranges::count(events_of(primary), std::string("ready")), 0);
}

// The deep-link registration, in this process: a desktop entry for the scheme, made the
// default handler of its links.
TEST_F(InstanceTest, RegisteringTheSchemesWritesADesktopEntryAndMakesItTheDefault) {
    if (gt::glib_user_data_dir() != data_home().string() || gt::glib_user_config_dir() != config_home().string()) {
        GTEST_SKIP() << "the desktop's handlers are read from the folders of an earlier test in this process";
    }
    run({.body = [&](shell::AppHandle& app) {
        ASSERT_TRUE(app.register_deep_link_schemes());
        // GIO notices the folder made just now through a file monitor: its answer may lag a moment.
        EXPECT_TRUE(gt::wait_until([] {
            return gt::default_handler_for("x-scheme-handler/tovenmark") == "io.tovenmark.desktop.url-handler.desktop";
        })) << gt::default_handler_for("x-scheme-handler/tovenmark").value_or("no handler");
    }});
    // An id of its own: the package's entry, where there is one, keeps its own.
    EXPECT_FALSE(std::filesystem::exists(data_home() / "applications" / "io.tovenmark.desktop.desktop"));
    std::ifstream file(data_home() / "applications" / "io.tovenmark.desktop.url-handler.desktop");
    const std::string entry((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/tovenmark;\n"), std::string::npos) << entry;
    // Exec runs this program with the link (its path quoted as the format's table of cases asks).
    EXPECT_NE(entry.find("\nExec=" + shell::detail::desktop_exec_argument(executable) + " %u\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nName=Tovenmark\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos) << entry;
}

// The opener hands an address to the desktop's default handler of its scheme.
TEST_F(InstanceTest, TheOpenerHandsTheAddressToTheDefaultHandler) {
    if (gt::glib_user_data_dir() != data_home().string() || gt::glib_user_config_dir() != config_home().string()) {
        GTEST_SKIP() << "the desktop's handlers are read from the folders of an earlier test in this process";
    }
    const auto opened = home_ / "opened.txt";
    const auto recorder = home_ / "recorder.sh";
    // The handler notes the address and the startup id that the launch context gave it.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s %s\\n' \"$DESKTOP_STARTUP_ID\" \"$1\" >> '" << opened.string()
                            << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(data_home() / "applications");
    std::ofstream(data_home() / "applications" / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nStartupNotify=true\nExec="
        << recorder.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::ofstream(config_home() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n";

    const std::vector<std::string> addresses = {"https://www.example.com/a?b=c d", "mailto:someone@example.com"};
    run({.body = [&](shell::AppHandle& app) {
        for (const auto& address : addresses) EXPECT_TRUE(app.open_url(address)) << address;
        auto refused = app.open_url("no-such-scheme-here:x");
        ASSERT_FALSE(refused);
        EXPECT_FALSE(refused.error().empty());
    }});
    auto lines = [&] {
        std::ifstream in(opened);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    ASSERT_TRUE(gt::wait_until([&] { return lines().size() == 2; }, 30s)) << lines().size();
    std::vector<std::string> seen;
    for (const std::string& line : lines()) {
        // The display's launch context: a startup id of this display with the time of the user's
        // last action, by which the desktop lets the browser's window come forward.
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        EXPECT_NE(line.substr(0, space).find("_TIME"), std::string::npos) << "no startup id from a launch context: " << line;
        seen.push_back(line.substr(space + 1));
    }
    std::ranges::sort(seen);
    EXPECT_EQ(seen, addresses);
}

}  // namespace
}  // namespace shell_gtk_test
