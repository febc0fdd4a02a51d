// What the start screen's tests share: the program run as it runs for a user (the shell built by
// application_builder with the compiled configuration, the set-up hook opening the main window on
// the start screen) in a home of its own, the settings file written before each start, and ways
// to look at the page and at the loopback stand-ins for the server.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <shell/app.h>

#include "test_home.h"
#include "test_server.h"
#include "testing_access.h"

namespace start_screen_test {

namespace gt = shell::gtk::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using shell::AppHandle;
using tovenmark::testing::TestServer;

inline constexpr std::string_view production_url = "https://app.tovenmark.com";
inline constexpr std::string_view staging_url = "https://staging.tovenmark.com";

// The body of an async function run in the main window's top frame: its answer, or
// {"script-error": text} when it had none. Objects compare as unordered. A script that runs
// while the window leaves its page may never answer: the waits below ask with a short limit and
// ask again.
Json js(const AppHandle& app, std::string_view body, std::chrono::milliseconds limit = 30s);

// The main window's address, or the shell's error text.
std::string window_address(const AppHandle& app);

// Looks at the condition every little while until it holds (true) or the time limit passes
// (false). Unlike gt::wait_until, which looks again only when the main loop had something to do,
// it notices what changes elsewhere: in the page, in a stand-in's log.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s);

// Which of the start screen's sections (connecting, offline, chooser) show; nothing when the
// window shows another page or the page can't answer.
std::optional<std::vector<std::string>> visible_sections(const AppHandle& app);
// Waits until exactly this section shows.
bool wait_for_section(const AppHandle& app, std::string_view section, std::chrono::milliseconds limit = 30s);
// Waits until the main window shows this address and its page has loaded.
bool wait_for_address(const AppHandle& app, std::string_view address, std::chrono::milliseconds limit = 30s);

// Loads the start screen in the main window with a query that opens its chooser, as the tray
// does, and waits for the chooser; false (and a failure) when it did not open.
bool open_chooser(const AppHandle& app, std::string_view reference = "index.html?choose=0");

// The paths (with query) that the stand-in has been asked for, in order; its log is emptied by
// forget_requests.
std::vector<std::string> requests_of(const TestServer& server);
// The same, sorted: the check and the page loaded ahead of the hand-over go out side by side.
std::vector<std::string> sorted_requests_of(const TestServer& server);
void forget_requests(const TestServer& server);

using tovenmark::testing::query_value;

// A port of 127.0.0.1 that nothing listens on (it was free a moment ago).
int closed_port();

// A socket of 127.0.0.1 that takes connections and never answers, for as long as it lives.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int socket_ = -1;
    int port_ = 0;
};

class StartScreenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // settings.json's text as the program writes it: {"server": …, "customUrl": …}.
    static std::string settings_text(std::string_view server, std::optional<std::string_view> custom_url);
    void write_settings(std::string_view server, std::optional<std::string_view> custom_url);
    // The file's text; nothing when there is no file.
    std::optional<std::string> settings_file() const;
    std::filesystem::path settings_path() const;

    // Runs the program with this context (the compiled one unless the test changes it) as
    // run.h's run_program does: `body` on the main loop once the loop hands out Ready, and the
    // program's exit when it returns. Returns the exit code.
    int run_program(const std::function<void(AppHandle&)>& body);
    int run_program(shell::Context context, const std::function<void(AppHandle&)>& body);
    // Saves `server` as the custom server and runs the program; the body runs once the start
    // screen has handed the window over to the server's root page (run.h's run_on_server_page).
    // The server is not looked at after the body begins.
    int run_on_server(const TestServer& server, const std::function<void(AppHandle&)>& body);
    // Saves as the custom server an address of 127.0.0.1 where nothing listens and runs the
    // program; once the offline view shows, a server comes up at that address and the body runs
    // with it.
    int run_until_server_comes_up(const std::function<void(AppHandle&, const TestServer&)>& body);

    std::optional<tovenmark::testing::TestHome> test_home_;
    std::filesystem::path home_;
};

}  // namespace start_screen_test
