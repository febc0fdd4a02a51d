// A window of the Windows backend in this process, on the stand-in engine: what the shell's
// requests do that the program's own limits leave out of reach (its response limit is half a
// minute). Under Wine on a display of the test's own.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <shell/app.h>
#include <shell/detail/wide_text.h>
#include <shell/win32/engine.h>

#include "standin_engine.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

std::vector<Json> log_lines(const fs::path& path) {
    std::vector<Json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
}

shell::Result<std::shared_ptr<shell::detail::Backend>> standin_backend(shell::BuildOptions options,
                                                                       shell::Context context) {
    // No server answers: every load waits for its limit, if it has one.
    return shell::win32::make_backend(std::move(options), std::move(context),
                                      tovenmark::testing::standin_engine(tovenmark::testing::StandinLoads::Unanswered));
}

TEST(Win32Window, ALoadWhoseServerDoesntAnswerInTimeIsStoppedAndReported) {
    const fs::path log = fs::temp_directory_path() / ("win32-window-" + std::to_string(GetCurrentProcessId()) + ".log");
    fs::remove(log);
    // Through the C library, whose copy of the environment the stand-in reads.
    _wputenv_s(L"TOVENMARK_STANDIN_LOG", log.c_str());

    const auto target = *shell::url::Url::parse("https://server.example/slow");
    std::vector<std::string> failed;
    shell::Context context;
    context.config.product_name = "Window test";
    context.config.identifier = "io.tovenmark.window-test";
    auto setup = [&](shell::AppHandle& app) -> shell::Result<void> {
        shell::WindowConfig config;
        config.label = "main";
        config.title = "Window test";
        config.on_load_failed = [&failed, weak = app.weak()](const shell::url::Url& address) {
            failed.push_back(address.href());
            if (auto app = weak.lock()) app->exit(0);
        };
        if (auto made = app.create_window(config); !made) return std::unexpected(made.error());
        // In place of the first page (the last load asked for before the engine is ready is
        // the one it makes), limited to a second: the engine gets ready well within it.
        return app.get_window("main")->navigate(target, 1s);
    };
    auto app = shell::Builder::with_defaults().setup(setup).build(std::move(context), &standin_backend);
    ASSERT_TRUE(app) << app.error();
    const int code = app->run([](shell::AppHandle&, const shell::RunEvent&) {});
    _wputenv_s(L"TOVENMARK_STANDIN_LOG", L"");

    EXPECT_EQ(code, 0);
    EXPECT_EQ(failed, std::vector<std::string>{target.href()});
    std::vector<std::string> events;
    for (const Json& line : log_lines(log)) {
        if (line.value("url", "") == target.href()) events.push_back(line.value("event", ""));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"load", "stopped"}));
    fs::remove(log);
}

// One click of the user hands at most one address to the system, however many loads and new
// windows its page asks for with the engine's user flag; nothing without the flag hands over.
TEST(Win32Window, OneGestureHandsOneAddressToTheSystem) {
    std::vector<std::string> answers;
    shell::Context context;
    context.config.product_name = "Window test";
    context.config.identifier = "io.tovenmark.window-gesture-test";
    auto setup = [&](shell::AppHandle& app) -> shell::Result<void> {
        shell::WindowConfig config;
        config.label = "main";
        config.title = "Window test";
        // Every address is one for the system; the opener refuses this scheme, after the rule
        // about gestures, with a text of its own.
        config.on_new_window = [&answers, weak = app.weak()](const shell::url::Url& address) {
            auto app = weak.lock();
            if (!app) return;
            if (address.href() == "ftp://done/") {
                app->exit(0);
                return;
            }
            auto opened = app->open_url(address.href());
            answers.push_back(opened ? "opened" : opened.error().find("user's click") != std::string::npos ? "barred" : "tried");
        };
        if (auto made = app.create_window(config); !made) return std::unexpected(made.error());
        return {};
    };
    auto app = shell::Builder::with_defaults().service(shell::services::Opener{}).setup(setup).build(std::move(context), &standin_backend);
    ASSERT_TRUE(app) << app.error();
    const int code = app->run([](shell::AppHandle&, const shell::RunEvent& event) {
        if (event.kind() != shell::RunEvent::Kind::Ready) return;
        // The page acts, in this order, from the loop.
        const std::wstring control_class = tovenmark::testing::standin_control_class(GetCurrentProcessId());
        HWND control = FindWindowExW(HWND_MESSAGE, nullptr, control_class.c_str(), nullptr);
        ASSERT_NE(control, nullptr);
        const Json acts[] = {
            {{"do", "new_window"}, {"url", "ftp://first/"}, {"user", true}},
            {{"do", "new_window"}, {"url", "ftp://second/"}, {"user", true}},  // the same click's
            {{"do", "new_window"}, {"url", "ftp://third/"}, {"user", false}},
            {{"do", "new_window"}, {"url", "ftp://done/"}, {"user", false}},
        };
        for (const Json& act : acts) {
            const std::string text = act.dump();
            COPYDATASTRUCT data{tovenmark::testing::standin_control_tag, static_cast<DWORD>(text.size()),
                                const_cast<char*>(text.data())};
            SendMessageW(control, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(answers, (std::vector<std::string>{"tried", "barred", "barred"}));
}

// A page gets a blank window (window.open('')) only at the user's gesture, and the first address
// it sends that window to goes to the new-window hook with that gesture, however long the page's
// server took to answer.
TEST(Win32Window, ABlankWindowComesAtAGestureAndItsAddressGoesWithIt) {
    std::vector<std::string> answers;
    shell::Context context;
    context.config.product_name = "Window test";
    context.config.identifier = "io.tovenmark.window-blank-test";
    auto setup = [&](shell::AppHandle& app) -> shell::Result<void> {
        shell::WindowConfig config;
        config.label = "main";
        config.title = "Window test";
        config.on_new_window = [&answers, weak = app.weak()](const shell::url::Url& address) {
            auto app = weak.lock();
            if (!app) return;
            if (address.href() == "ftp://done/") {
                app->exit(0);
                return;
            }
            auto opened = app->open_url(address.href());
            answers.push_back(address.href() + " " +
                              (opened ? "opened" : opened.error().find("user's click") != std::string::npos ? "barred" : "tried"));
        };
        if (auto made = app.create_window(config); !made) return std::unexpected(made.error());
        return {};
    };
    auto app = shell::Builder::with_defaults().service(shell::services::Opener{}).setup(setup).build(std::move(context), &standin_backend);
    ASSERT_TRUE(app) << app.error();
    const int code = app->run([](shell::AppHandle&, const shell::RunEvent& event) {
        if (event.kind() != shell::RunEvent::Kind::Ready) return;
        const std::wstring control_class = tovenmark::testing::standin_control_class(GetCurrentProcessId());
        HWND control = FindWindowExW(HWND_MESSAGE, nullptr, control_class.c_str(), nullptr);
        ASSERT_NE(control, nullptr);
        const auto act = [&](const Json& request) {
            const std::string text = request.dump();
            COPYDATASTRUCT data{tovenmark::testing::standin_control_tag, static_cast<DWORD>(text.size()),
                                const_cast<char*>(text.data())};
            SendMessageW(control, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        };
        act({{"do", "blank_window"}, {"user", false}});              // none without a gesture
        act({{"do", "blank_navigate"}, {"url", "ftp://nowhere/"}});
        act({{"do", "blank_window"}, {"user", true}});
        // The page's server answers well after the gesture's time.
        Sleep(1300);  // longer than one gesture lasts (a second)
        act({{"do", "blank_navigate"}, {"url", "ftp://report/"}});
        act({{"do", "new_window"}, {"url", "ftp://done/"}, {"user", false}});
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(answers, std::vector<std::string>{"ftp://report/ tried"})
        << "the blank window's address is handed over with the gesture it was given at";
}

}  // namespace
