// A window of the Windows backend in this process, on the stand-in engine: what the shell's
// requests do that the program's own limits leave out of reach (its response limit is half a
// minute). Under Wine on a display of the test's own.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <shell/app.h>
#include <shell/os/wide_text.h>
#include <shell/util/paths.h>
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

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every download of the page lands in the Downloads folder under its suggested name made safe,
// the next free "name (n).ext" when that is taken, never over a file that is there; one that
// fails leaves nothing behind, and neither does the engine's file of the program's.
TEST(Win32Window, DownloadsAreSavedUnderAFreeNameInTheDownloadsFolder) {
    const fs::path folder =
        fs::temp_directory_path() / ("win32-downloads-" + std::to_string(GetCurrentProcessId())) / "Downloads";
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder);
    { std::ofstream(folder / "report.pdf", std::ios::binary) << "the user's own"; }
    shell::set_downloads_folder_for_testing(folder);
    const fs::path log = folder.parent_path() / "engine.log";
    _wputenv_s(L"TOVENMARK_STANDIN_LOG", log.c_str());

    const std::vector<fs::path> expected = {folder / "report (1).pdf", folder / "report (2).pdf", folder / "evil.exe"};
    shell::Context context;
    context.config.product_name = "Window test";
    context.config.identifier = "io.tovenmark.window-download-test";
    auto setup = [&](shell::AppHandle& app) -> shell::Result<void> {
        shell::WindowConfig config;
        config.label = "main";
        config.title = "Window test";
        if (auto made = app.create_window(config); !made) return std::unexpected(made.error());
        return {};
    };
    auto answered = [](shell::BuildOptions options, shell::Context context) {
        return shell::win32::make_backend(std::move(options), std::move(context), tovenmark::testing::standin_engine());
    };
    auto app = shell::Builder::with_defaults().setup(setup).build(std::move(context), answered);
    ASSERT_TRUE(app) << app.error();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool timed_out = false;
    const int code = app->run([&](shell::AppHandle& handle, const shell::RunEvent& event) {
        if (event.kind() != shell::RunEvent::Kind::Ready) return;
        const std::wstring control_class = tovenmark::testing::standin_control_class(GetCurrentProcessId());
        HWND control = FindWindowExW(HWND_MESSAGE, nullptr, control_class.c_str(), nullptr);
        ASSERT_NE(control, nullptr);
        const Json acts[] = {
            {{"do", "download"}, {"url", "https://server.example/r"}, {"name", "report.pdf"}, {"content", "first"}},
            {{"do", "download"}, {"url", "https://server.example/r"}, {"name", "report.pdf"}, {"content", "second"}},
            {{"do", "download"}, {"url", "https://server.example/x"}, {"name", "..\\..\\evil.exe"}, {"content", "MZ"}},
            {{"do", "download"}, {"url", "https://server.example/f"}, {"name", "broken.zip"}, {"fail", "the connection was lost"}},
        };
        for (const Json& act : acts) {
            const std::string text = act.dump();
            COPYDATASTRUCT data{tovenmark::testing::standin_control_tag, static_cast<DWORD>(text.size()),
                                const_cast<char*>(text.data())};
            SendMessageW(control, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
        // Waits for the engine to have told of every end, running the loop meanwhile.
        auto weak = handle.weak();
        while (true) {
            int ended = 0;
            for (const Json& line : log_lines(log)) ended += line.value("event", "") == "download_ended";
            if (ended == 4) break;
            if (std::chrono::steady_clock::now() > deadline) {
                timed_out = true;
                break;
            }
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            Sleep(20);
        }
        if (auto app = weak.lock()) app->exit(0);
    });
    _wputenv_s(L"TOVENMARK_STANDIN_LOG", L"");
    shell::set_downloads_folder_for_testing(std::nullopt);

    EXPECT_EQ(code, 0);
    EXPECT_FALSE(timed_out) << "the engine didn't tell of every download's end";
    EXPECT_EQ(contents(folder / "report.pdf"), "the user's own");
    EXPECT_EQ(contents(expected[0]), "first");
    EXPECT_EQ(contents(expected[1]), "second");
    EXPECT_EQ(contents(expected[2]), "MZ");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<fs::path> wanted = expected;
    wanted.push_back(folder / "report.pdf");
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(files, wanted) << "nothing else, no engine's file and nothing of the failed one";
    // The engine was given files of the program's in that folder, never the user's.
    for (const Json& line : log_lines(log)) {
        if (line.value("event", "") != "download") continue;
        EXPECT_FALSE(line.value("refused", false));
        const fs::path given = fs::path(shell::detail::to_wide(line.value("file", "")));
        EXPECT_EQ(given.parent_path(), folder);
        EXPECT_EQ(std::find(wanted.begin(), wanted.end(), given), wanted.end()) << given.string();
    }
    fs::remove_all(folder.parent_path());
}


// The browser keys act on the keys the page leaves alone, never on one it takes nor on a
// report without the user's key; the zoom is kept per server origin and comes back with it.
TEST(Win32Window, BrowserKeysActAfterThePageAndTheZoomIsKeptPerServer) {
    const fs::path root = fs::temp_directory_path() / ("win32-keys-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root);
    fs::create_directories(root / "config");
    shell::set_user_folders_for_testing(root / "config", root / "local");
    const fs::path log = root / "engine.log";
    _wputenv_s(L"TOVENMARK_STANDIN_LOG", log.c_str());
    const std::string identifier = "io.tovenmark.window-keys-test";
    const fs::path zoom_file = root / "config" / identifier / ".zoom.json";

    std::vector<bool> frames;  // whether the window had its frame, at each probe
    shell::Context context;
    context.config.product_name = "Window test";
    context.config.identifier = identifier;
    auto setup = [&](shell::AppHandle& app) -> shell::Result<void> {
        shell::WindowConfig config;
        config.label = "main";
        config.title = "Window test";
        // A probe of the window's frame, asked for by the page between the keys.
        config.on_new_window = [&frames](const shell::url::Url&) {
            HWND window = FindWindowW(L"TovenmarkDesktopWindow", L"Window test");
            frames.push_back((GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION);
        };
        if (auto made = app.create_window(config); !made) return std::unexpected(made.error());
        return {};
    };
    auto answered = [](shell::BuildOptions options, shell::Context context) {
        return shell::win32::make_backend(std::move(options), std::move(context), tovenmark::testing::standin_engine());
    };
    auto app = shell::Builder::with_defaults().setup(setup).build(std::move(context), answered);
    ASSERT_TRUE(app) << app.error();
    std::string zoom_kept;
    // A Ctrl+Q that does nothing ends the run this way, as a failure.
    static std::function<void()> give_up;
    const int code = app->run([&](shell::AppHandle& handle, const shell::RunEvent& event) {
        if (event.kind() != shell::RunEvent::Kind::Ready) return;
        give_up = [weak = handle.weak()] {
            if (auto app = weak.lock()) app->exit(1);
        };
        SetTimer(nullptr, 0, 30000, [](HWND, UINT, UINT_PTR, DWORD) {
            if (give_up) give_up();
        });
        const std::wstring control_class = tovenmark::testing::standin_control_class(GetCurrentProcessId());
        HWND control = FindWindowExW(HWND_MESSAGE, nullptr, control_class.c_str(), nullptr);
        ASSERT_NE(control, nullptr);
        auto key = [](const char* code, bool ctrl, bool alt = false, bool page_takes = false) {
            return Json{{"do", "key"}, {"code", code}, {"ctrl", ctrl}, {"alt", alt}, {"page_takes", page_takes}};
        };
        auto go = [](const char* url) { return Json{{"do", "navigate"}, {"url", url}, {"user", true}}; };
        const Json acts[] = {
            go("https://server.example/a"),
            key("Equal", true),                       // zoom in: 110 %, kept for the server
            key("Equal", true, false, true),          // the page zooms itself: nothing
            key("KeyR", true, false, true),           // a web terminal's Ctrl+R: nothing
            key("KeyR", true),                        // reload
            {{"do", "key"}, {"code", "KeyR"}, {"ctrl", true}, {"shift", true}},  // without the cache
            {{"do", "key_report"}, {"code", "KeyR"}, {"ctrl", true}},  // no key pressed: nothing
            key("ArrowLeft", false, true),            // back
            key("KeyX", true),                        // no browser key
            go("https://other.example/"),             // 100 % there
            go("https://server.example/b"),           // 110 % again
            key("KeyF", true),
            key("KeyP", true),
            {{"do", "new_window"}, {"url", "ftp://probe/"}},
            key("F11", false),                        // full screen
            {{"do", "new_window"}, {"url", "ftp://probe/"}},
            key("F11", false, false, true),           // the window's before the page's: back
            {{"do", "new_window"}, {"url", "ftp://probe/"}},
            key("KeyQ", true),                        // quits
        };
        for (const Json& act : acts) {
            const std::string text = act.dump();
            COPYDATASTRUCT data{tovenmark::testing::standin_control_tag, static_cast<DWORD>(text.size()),
                                const_cast<char*>(text.data())};
            SendMessageW(control, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
    });
    give_up = nullptr;
    _wputenv_s(L"TOVENMARK_STANDIN_LOG", L"");
    {
        std::ifstream in(zoom_file);
        zoom_kept = std::string(std::istreambuf_iterator<char>(in), {});
    }
    shell::set_user_folders_for_testing(std::nullopt, std::nullopt);

    EXPECT_EQ(code, 0) << "Ctrl+Q quits";
    std::vector<std::string> seen;
    for (const Json& line : log_lines(log)) {
        const std::string name = line.value("event", "");
        if (name == "zoom") {
            seen.push_back("zoom " + std::to_string(static_cast<int>(std::lround(line.value("level", 0.0) * 100))));
        } else if (name == "reload" || name == "reload_bypassing_cache" || name == "back" || name == "forward" || name == "find" || name == "print") {
            seen.push_back(name);
        } else if (name == "page_navigation") {
            seen.push_back(line.value("url", ""));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"https://server.example/a", "zoom 110", "reload", "reload_bypassing_cache", "back",
                                              "https://other.example/", "zoom 100", "https://server.example/b",
                                              "zoom 110",
                                              "find", "print"}));
    EXPECT_EQ(frames, (std::vector<bool>{true, false, true}));
    const Json kept = Json::parse(zoom_kept, nullptr, false);
    EXPECT_EQ(kept, (Json{{"https://server.example", 1.1}})) << zoom_kept;
    fs::remove_all(root);
}

}  // namespace
