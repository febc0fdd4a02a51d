// The Windows backend with the program on it, in processes of their own as the user starts them:
// the real Win32Backend and the program's logic (run_application), with a stand-in web engine
// that the tests drive (standin_engine.h). Under Wine on a display of the test's own.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <shell/assets.h>
#include <shell/os/wide_text.h>
#include <shell/win32.h>

#include "program_process.h"
#include "standin_engine.h"

#include <shellapi.h>

#include "single_instance.h"
#include "test_home.h"
#include "tray_icon.h"

namespace win32_backend_test {
namespace {

namespace fs = std::filesystem;
using shell::detail::to_wide;

constexpr wchar_t window_class[] = L"TovenmarkDesktopWindow";
const std::string start_page = std::string(shell::builtin_origin) + "/index.html";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

auto event_is(std::string event, std::optional<std::string> url = std::nullopt) {
    return [event = std::move(event), url = std::move(url)](const Json& line) {
        return line.value("event", "") == event && (!url || line.value("url", "") == *url);
    };
}

auto reply_to(std::string command) {
    return [command = std::move(command)](const Json& line) {
        return line.value("event", "") == "reply" && line.value("command", "") == command;
    };
}

// The program's folders (roaming and local application data) in a folder of the test's own.
class Win32BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> count{0};
        folder_ = fs::temp_directory_path() / ("win32-backend-" + std::to_string(GetCurrentProcessId()) + "-" +
                                               std::to_string(count++));
        fs::create_directories(folder_ / "roaming");
        fs::create_directories(folder_ / "local");
        environment_.set("APPDATA", shell::detail::from_wide((folder_ / "roaming").native()));
        environment_.set("LOCALAPPDATA", shell::detail::from_wide((folder_ / "local").native()));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path program_folder() const { return folder_ / "roaming" / "io.tovenmark.desktop"; }

    std::unique_ptr<ProgramProcess> start(const std::string& log_name, const std::vector<std::string>& arguments = {}) {
        return std::make_unique<ProgramProcess>(test_folder() / "tovenmark-desktop-standin.exe", arguments,
                                                folder_ / log_name);
    }
    // Starts the program and waits for its start screen.
    std::unique_ptr<ProgramProcess> start_shown(const std::string& log_name) {
        auto program = start(log_name);
        EXPECT_TRUE(program->started());
        EXPECT_TRUE(program->wait_for(event_is("load", start_page))) << "the start screen never loaded";
        return program;
    }

    fs::path folder_;
    tovenmark::testing::ScopedEnvironment environment_;
};

TEST_F(Win32BackendTest, TheFirstStartShowsTheStartScreenWithTheShellsScriptsAndEngineFolder) {
    auto program = start_shown("program.log");
    const auto engine = program->wait_for(event_is("engine"));
    ASSERT_TRUE(engine);
    EXPECT_EQ(fs::path(to_wide(engine->value("data_folder", ""))),
              folder_ / "local" / "io.tovenmark.desktop" / "WebView2");
    const auto created = program->wait_for(event_is("created"));
    ASSERT_TRUE(created);
    // The global object first, speaking to this platform's command transport.
    ASSERT_FALSE((*created)["scripts"].empty());
    EXPECT_NE((*created)["scripts"][0].get<std::string>().find("http://ipc.localhost/"), std::string::npos);
    const auto page = program->wait_for(event_is("builtin"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->value("path", ""), "/index.html");
    EXPECT_EQ(page->value("status", 0), 200);

    HWND window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"Tovenmark");
}

TEST_F(Win32BackendTest, ASecondStartHandsItsLinkToTheFirstAndEndsWithoutStartingAnything) {
    auto first = start_shown("first.log");
    auto second = start("second.log", {"tovenmark://invoices/42?tab=2"});
    ASSERT_TRUE(second->started());
    EXPECT_EQ(second->wait(), 0u);
    // No engine, no window: the second start's stand-in never wrote a line.
    EXPECT_FALSE(fs::exists(second->log()));

    // The link waits for the start screen's way to the server, and goes there.
    ASSERT_TRUE(first->act({{"do", "command"}, {"command", "open_server"}, {"body", "{}"}}));
    EXPECT_TRUE(first->wait_for(event_is("load", "https://app.tovenmark.com/invoices/42?tab=2")));
    const auto reply = first->wait_for(reply_to("open_server"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("status", 0), 200);
}

TEST_F(Win32BackendTest, ALinkOfTheFirstStartWaitsForTheStartScreensWayToTheServer) {
    auto program = start("program.log", {"tovenmark://projects/7"});
    ASSERT_TRUE(program->wait_for(event_is("load", start_page)));
    ASSERT_TRUE(program->act({{"do", "command"}, {"command", "open_server"}, {"body", "{}"}}));
    EXPECT_TRUE(program->wait_for(event_is("load", "https://app.tovenmark.com/projects/7")));
}

TEST_F(Win32BackendTest, TheCloseButtonHidesTheWindowToTheTrayAndASecondStartBringsItBack) {
    auto program = start_shown("program.log");
    HWND window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(program->find_window(shell::win32::notification_icon_window_class), nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(window); }));
    // Hidden, not closed: the program runs on, and its record says so.
    EXPECT_FALSE(program->wait(std::chrono::milliseconds(0)));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(eventually([&] {
        const Json record = Json::parse(read_file(program_folder() / ".window-state.json"), nullptr, false);
        return record.is_object() && record.contains("main") && record["main"].value("visible", true) == false;
    })) << read_file(program_folder() / ".window-state.json");

    auto second = start("second.log");
    EXPECT_EQ(second->wait(), 0u);
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(window) != FALSE; }));
}

TEST_F(Win32BackendTest, TheStartMakesTheProgramTheHandlerOfItsLinks) {
    auto program = start_shown("program.log");
    const Output key = run_tool(L"reg query HKCU\\Software\\Classes\\tovenmark\\shell\\open\\command /ve");
    ASSERT_EQ(key.exit_code, 0u) << key.text;
    EXPECT_NE(key.text.find("tovenmark-desktop-standin.exe\" \"%1\""), std::string::npos) << key.text;
    const Output scheme = run_tool(L"reg query HKCU\\Software\\Classes\\tovenmark /v \"URL Protocol\"");
    EXPECT_EQ(scheme.exit_code, 0u) << scheme.text;
}

TEST_F(Win32BackendTest, ThePagesLoadsAndCommandsPassTheProgramsPolicy) {
    auto program = start_shown("program.log");
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {std::string(shell::builtin_origin) + "/index.html?choose=1", true},
        {"blob:https://www.example.com/1234", false},
        {"javascript:alert(1)", false},
        // The other platform's form of the built-in origin is nobody's: for the browser (which a
        // page without the user's click may not start).
        {"app://localhost/index.html", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url);
        ASSERT_TRUE(program->act({{"do", "navigate"}, {"url", test.url}, {"user", false}}));
        const auto answer = program->wait_for(event_is("page_navigation", test.url));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value("allowed", !test.allowed), test.allowed);
    }
    // A command from a page of another origin never runs.
    ASSERT_TRUE(program->act({{"do", "command"}, {"command", "get_settings"}, {"origin", "https://www.example.com"}}));
    const auto refused = program->wait_for(reply_to("get_settings"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("status", 0), 403);
}

// The page's server stops answering: the start screen's offline view takes the window, and the
// page that was lost becomes the way back.
TEST_F(Win32BackendTest, AnUnreachableServerGivesTheOfflineStartScreen) {
    auto program = start_shown("program.log");
    const std::string page = "https://app.tovenmark.com/invoices/42";
    ASSERT_TRUE(program->act({{"do", "navigate"}, {"url", page}, {"user", true}}));
    const auto allowed = program->wait_for(event_is("page_navigation", page));
    ASSERT_TRUE(allowed);
    ASSERT_TRUE(allowed->value("allowed", false));
    ASSERT_TRUE(program->act({{"do", "unreachable"}}));
    EXPECT_TRUE(program->wait_for(event_is("load", std::string(shell::builtin_origin) + "/index.html?offline")));
    ASSERT_TRUE(program->act({{"do", "command"}, {"command", "open_server"}, {"body", "{}"}}));
    EXPECT_TRUE(program->wait_for(event_is("load", page)));
}

// The page's process ends: the page is loaded again once; when it ends again soon after, the
// program's page-lost hook chooses what the window shows (the start screen).
TEST_F(Win32BackendTest, APageWhoseProcessEndsIsReloadedOnceThenGivenUp) {
    auto program = start_shown("program.log");
    const std::string page = "https://app.tovenmark.com/projects";
    ASSERT_TRUE(program->act({{"do", "navigate"}, {"url", page}, {"user", true}}));
    ASSERT_TRUE(program->wait_for(event_is("page_navigation", page)));
    ASSERT_TRUE(program->act({{"do", "process_failed"}}));
    EXPECT_TRUE(program->wait_for(event_is("load", page))) << "the page was not loaded again";
    ASSERT_TRUE(program->act({{"do", "process_failed"}}));
    const auto loads_of_start_page = [&] {
        std::size_t count = 0;
        for (const Json& line : program->lines()) count += event_is("load", start_page)(line) ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(eventually([&] { return loads_of_start_page() == 2; })) << loads_of_start_page();
}

TEST_F(Win32BackendTest, SettingsAndTheWindowsPlaceSurviveARestart) {
    {
        auto program = start_shown("first.log");
        ASSERT_TRUE(program->act({{"do", "command"},
                                  {"command", "set_server"},
                                  {"body", R"({"server": "custom", "customUrl": "https://tovenmark.example.org"})"}}));
        const auto reply = program->wait_for(reply_to("set_server"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value("status", 0), 200) << reply->dump();
        EXPECT_NE(read_file(program_folder() / "settings.json").find("https://tovenmark.example.org"), std::string::npos);

        HWND window = program->find_window(window_class);
        ASSERT_NE(window, nullptr);
        // Above the window's minimum size, which the window keeps.
        SetWindowPos(window, nullptr, 123, 77, 1100, 700, SWP_NOZORDER | SWP_NOACTIVATE);
        // The record follows the window once its geometry has settled.
        EXPECT_TRUE(eventually([&] {
            const Json record = Json::parse(read_file(program_folder() / ".window-state.json"), nullptr, false);
            return record.is_object() && record.contains("main") && record["main"].value("x", 0) == 123;
        })) << read_file(program_folder() / ".window-state.json");
        program->end_loop();
        EXPECT_EQ(program->wait(), 0u);
    }
    auto again = start_shown("second.log");
    ASSERT_TRUE(again->act({{"do", "command"}, {"command", "get_settings"}}));
    const auto settings = again->wait_for(reply_to("get_settings"));
    ASSERT_TRUE(settings);
    const Json body = Json::parse(settings->value("body", ""), nullptr, false);
    EXPECT_EQ(body.value("server", ""), "custom") << settings->dump();
    HWND window = again->find_window(window_class);
    ASSERT_NE(window, nullptr);
    RECT place{};
    GetWindowRect(window, &place);
    EXPECT_EQ(place.left, 123);
    EXPECT_EQ(place.top, 77);
    EXPECT_EQ(place.right - place.left, 1100);
    EXPECT_EQ(place.bottom - place.top, 700);
}

TEST_F(Win32BackendTest, TheTrayIconIsAddedAndItsMenusQuitEndsTheProgram) {
    auto program = start_shown("program.log");
    HWND icon = program->find_window(shell::win32::notification_icon_window_class);
    ASSERT_NE(icon, nullptr);
    // The notification area knows the icon: it takes a change of it.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = icon;
    data.uID = shell::win32::TrayIcon::icon_id;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));

    // A right click opens the menu; its last item is Quit. The click is sent before the keys
    // are posted: a sent message comes before every posted one, so the menu's own loop reads
    // the keys.
    ASSERT_TRUE(SendNotifyMessageW(icon, shell::win32::TrayIcon::callback_message, MAKEWPARAM(200, 200),
                                   MAKELPARAM(WM_CONTEXTMENU, shell::win32::TrayIcon::icon_id)));
    PostMessageW(icon, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(icon, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(program->wait(), 0u);
    // The exit wrote the window's record.
    const Json record = Json::parse(read_file(program_folder() / ".window-state.json"), nullptr, false);
    ASSERT_TRUE(record.is_object()) << read_file(program_folder() / ".window-state.json");
    EXPECT_TRUE(record.contains("main"));
}

// The installer and the uninstaller ask a running program to quit through its hand-over window
// before they touch its files, and wait for its instance mutex to go: the program ends as its
// tray menu's Quit ends it. Anything else sent there with the same tag ends nothing.
TEST_F(Win32BackendTest, AQuitRequestToItsHandoverWindowEndsTheProgramAndLetsGoOfItsMutex) {
    auto program = start_shown("program.log");
    const std::string identifier = "io.tovenmark.desktop";
    HWND handover = nullptr;
    ASSERT_TRUE(eventually([&] { return (handover = shell::win32::find_handover_window(identifier)) != nullptr; }));
    const auto mutex_name = shell::win32::instance_mutex_name(identifier);
    ASSERT_TRUE(mutex_name);
    const auto mutex_there = [&] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutex_name->c_str());
        if (mutex) CloseHandle(mutex);
        return mutex != nullptr;
    };
    ASSERT_TRUE(mutex_there());

    const auto send = [&](COPYDATASTRUCT data) {
        DWORD_PTR answer = 0xFF;
        EXPECT_TRUE(SendMessageTimeoutW(handover, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                        10000, &answer));
        return answer;
    };
    char data[4] = {'q', 'u', 'i', 't'};
    EXPECT_EQ(send(COPYDATASTRUCT{shell::win32::quit_tag, sizeof data, data}), DWORD_PTR(FALSE));
    EXPECT_FALSE(program->wait(std::chrono::milliseconds(500))) << "a request with data is no quit request";

    EXPECT_EQ(send(COPYDATASTRUCT{shell::win32::quit_tag, 0, nullptr}), DWORD_PTR(TRUE));
    EXPECT_EQ(program->wait(), 0u);
    EXPECT_FALSE(mutex_there());
    // The exit wrote the window's record, as the Quit of the tray's menu does.
    const Json record = Json::parse(read_file(program_folder() / ".window-state.json"), nullptr, false);
    ASSERT_TRUE(record.is_object()) << read_file(program_folder() / ".window-state.json");
    EXPECT_TRUE(record.contains("main"));
}

// The engine fails to make the web view after the start, from the message loop (the data
// folder refused, a controller that can't be made): the user is told why, and the run ends
// instead of leaving a blank window behind.
TEST_F(Win32BackendTest, AWebViewThatCantBeMadeAfterTheStartIsToldAndEndsTheRun) {
    environment_.set("TOVENMARK_STANDIN_FAIL", "create");
    auto program = start("program.log");
    environment_.unset("TOVENMARK_STANDIN_FAIL");
    ASSERT_TRUE(program->started());
    const auto notice = program->wait_for(event_is("failure_notice"));
    ASSERT_TRUE(notice) << "the user was never told";
    EXPECT_EQ(notice->value("message", ""), tovenmark::testing::standin_creation_failure);
    EXPECT_EQ(program->wait(), static_cast<DWORD>(shell::win32::web_engine_missing_exit_code));
}

// A page whose process stays busy: the engine says so every few seconds; the window offers to
// wait or reload after a while, and neither reloads the page by itself nor gives it up.
TEST_F(Win32BackendTest, ABusyPageGetsTheOfferToWaitOrReloadAndIsNeverReloadedByItself) {
    auto program = start_shown("program.log");
    const std::string page = "https://app.tovenmark.com/projects";
    ASSERT_TRUE(program->act({{"do", "navigate"}, {"url", page}, {"user", true}}));
    ASSERT_TRUE(program->wait_for(event_is("page_navigation", page)));
    HWND window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);

    const auto button = [&](const wchar_t* label) {
        struct Search {
            const wchar_t* label;
            HWND found = nullptr;
        } search{label};
        EnumChildWindows(
            window,
            [](HWND child, LPARAM data) -> BOOL {
                auto& search = *reinterpret_cast<Search*>(data);
                wchar_t name[32] = {}, text[64] = {};
                GetClassNameW(child, name, 32);
                GetWindowTextW(child, text, 64);
                if (_wcsicmp(name, L"Button") == 0 && std::wstring_view(text) == search.label && IsWindowVisible(child)) {
                    search.found = child;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    };
    // Reports come again while the page stays busy, as the engine sends them.
    for (int report = 0; report < 3; ++report) ASSERT_TRUE(program->act({{"do", "unresponsive"}}));
    HWND reload = nullptr;
    ASSERT_TRUE(eventually([&] {
        if (!button(L"Wait")) program->act({{"do", "unresponsive"}});
        return (reload = button(L"Reload")) != nullptr && button(L"Wait") != nullptr;
    })) << "no offer";
    const auto page_loads = [&] {
        std::size_t count = 0;
        for (const Json& line : program->lines()) {
            count += (event_is("load", page)(line) || event_is("reload")(line) || event_is("load", start_page)(line)) ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(page_loads(), 1u) << "only the start screen's load: nothing reloaded or given up";

    // The page answers again: the offer goes.
    ASSERT_TRUE(program->act({{"do", "responsive"}}));
    EXPECT_TRUE(eventually([&] { return button(L"Reload") == nullptr; }));

    // Busy again, and the user chooses Reload.
    ASSERT_TRUE(program->act({{"do", "unresponsive"}}));
    ASSERT_TRUE(eventually([&] {
        if (!button(L"Reload")) program->act({{"do", "unresponsive"}});
        return (reload = button(L"Reload")) != nullptr;
    }));
    PostMessageW(reload, BM_CLICK, 0, 0);
    EXPECT_TRUE(program->wait_for(event_is("reload", page)));
    EXPECT_TRUE(eventually([&] { return button(L"Reload") == nullptr; }));
}

// The built-in pages are the shell's: a page of the server, or an outside sign-in page, can't
// take the window to the start screen's choice of server.
TEST_F(Win32BackendTest, OnlyTheShellAndItsOwnPagesOpenTheBuiltInPages) {
    auto program = start_shown("program.log");
    const std::string chooser = std::string(shell::builtin_origin) + "/index.html?choose=1";
    const std::string pages[] = {"https://app.tovenmark.com/settings", "https://accounts.google.com/signin"};
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(program->act({{"do", "navigate"}, {"url", page}, {"user", true}}));
        const auto shown = program->wait_for(event_is("page_navigation", page));
        ASSERT_TRUE(shown);
        ASSERT_TRUE(shown->value("allowed", false));
        const std::size_t before = program->lines().size();
        ASSERT_TRUE(program->act({{"do", "navigate"}, {"url", chooser}, {"user", true}}));
        ASSERT_TRUE(eventually([&] {
            const auto lines = program->lines();
            for (std::size_t i = before; i < lines.size(); ++i) {
                if (event_is("page_navigation", chooser)(lines[i])) return true;
            }
            return false;
        }));
        const auto lines = program->lines();
        for (std::size_t i = before; i < lines.size(); ++i) {
            if (event_is("page_navigation", chooser)(lines[i])) EXPECT_FALSE(lines[i].value("allowed", true));
        }
    }
}

// The program itself, on the WebView2 engine, where the machine has no WebView2 runtime (Wine
// has none): the user is told so, and the run ends without a window.
TEST_F(Win32BackendTest, WithoutTheWebViewRuntimeTheProgramSaysSoAndEnds) {
    ProgramProcess program(test_folder() / TOVENMARK_PROGRAM_FROM_TEST, {}, folder_ / "unused.log");
    ASSERT_TRUE(program.started());
    HWND box = program.find_window(L"#32770", L"Tovenmark");
    ASSERT_NE(box, nullptr) << "no message box";
    // The box's text is its static control's (whose identifier differs between systems).
    std::wstring text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t name[32] = {};
            GetClassNameW(child, name, 32);
            if (_wcsicmp(name, L"Static") != 0) return TRUE;
            wchar_t line[2048] = {};
            GetWindowTextW(child, line, 2048);
            *reinterpret_cast<std::wstring*>(data) += line;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    EXPECT_NE(text.find(L"WebView2"), std::wstring::npos) << shell::detail::from_wide(text);
    EXPECT_EQ(program.find_window(window_class, nullptr, std::chrono::milliseconds(0)), nullptr);
    EXPECT_EQ(program.find_window(shell::win32::notification_icon_window_class, nullptr, std::chrono::milliseconds(0)), nullptr);

    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.wait(), static_cast<DWORD>(shell::win32::web_engine_missing_exit_code));
}

// A visible child of the window of this class whose text is `text` (nothing when there is none).
HWND visible_child(HWND window, const wchar_t* child_class, std::wstring_view text) {
    struct Search {
        const wchar_t* child_class;
        std::wstring_view text;
        HWND found = nullptr;
    } search{child_class, text};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(data);
            wchar_t name[32] = {}, shown[256] = {};
            GetClassNameW(child, name, 32);
            GetWindowTextW(child, shown, 256);
            if (_wcsicmp(name, search.child_class) == 0 && std::wstring_view(shown) == search.text &&
                IsWindowVisible(child)) {
                search.found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

auto permission_answer(std::string kind, std::string page) {
    return [kind = std::move(kind), page = std::move(page)](const Json& line) {
        return line.value("event", "") == "permission" && line.value("kind", "") == kind && line.value("page", "") == page;
    };
}

// The answers logged after the first `from` lines.
std::vector<Json> permission_answers(const ProgramProcess& program, std::size_t from) {
    std::vector<Json> found;
    const auto lines = program.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].value("event", "") == "permission") found.push_back(lines[i]);
    }
    return found;
}

// Quits the program as the installer asks it to (its hand-over window), and waits for its end.
void quit(ProgramProcess& program) {
    HWND handover = nullptr;
    ASSERT_TRUE(eventually([&] { return (handover = shell::win32::find_handover_window("io.tovenmark.desktop")) != nullptr; }));
    COPYDATASTRUCT data{shell::win32::quit_tag, 0, nullptr};
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(handover, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000, &answer);
    EXPECT_EQ(program.wait(), 0u);
}

// A page of the server asks for the microphone, the camera: the program asks its user in a bar
// of its own, and the request waits for the answer, which holds for that origin (and only what
// it was about) until the program quits; the next run asks again. What the window's hook
// refuses (an outside page, what no user is asked about) is refused without a question.
TEST_F(Win32BackendTest, PermissionQuestionsAreTheProgramsAndTheirAnswersHoldForTheOriginUntilItQuits) {
    const std::string page = "https://app.tovenmark.com/projects";
    const auto open_page = [&](ProgramProcess& program) {
        ASSERT_TRUE(program.act({{"do", "navigate"}, {"url", page}, {"user", true}}));
        ASSERT_TRUE(program.wait_for(event_is("page_navigation", page)));
    };
    const auto ask = [&](ProgramProcess& program, const std::string& kind, const std::string& from) {
        ASSERT_TRUE(program.act({{"do", "permission"}, {"kind", kind}, {"page", from}}));
    };
    auto program = start_shown("first.log");
    open_page(*program);
    HWND window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    const auto question = [&](const wchar_t* text) { return visible_child(window, L"Static", text); };

    // Asked, and waiting for the user.
    std::size_t before = program->lines().size();
    ask(*program, "microphone", page);
    ASSERT_TRUE(eventually([&] { return question(L"app.tovenmark.com wants to use your microphone.") != nullptr; }))
        << "no question";
    HWND allow = visible_child(window, L"Button", L"Allow");
    ASSERT_NE(allow, nullptr);
    ASSERT_NE(visible_child(window, L"Button", L"Deny"), nullptr);
    EXPECT_TRUE(permission_answers(*program, before).empty()) << "answered before the user did";
    {
        // The bar lies over the page: the page keeps its place and size in the window.
        const auto lines = program->lines();
        for (std::size_t i = before; i < lines.size(); ++i) EXPECT_FALSE(event_is("bounds")(lines[i])) << lines[i].dump();
        RECT client{};
        GetClientRect(window, &client);
        std::optional<Json> last;
        for (const Json& line : lines) {
            if (event_is("bounds")(line)) last = line;
        }
        ASSERT_TRUE(last);
        EXPECT_EQ(last->value("top", -1), 0);
        EXPECT_EQ(last->value("bottom", -1), client.bottom);
    }
    PostMessageW(allow, BM_CLICK, 0, 0);
    auto answered = program->wait_for(permission_answer("microphone", page));
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->value("allowed", false));
    EXPECT_TRUE(eventually([&] { return visible_child(window, L"Button", L"Allow") == nullptr; })) << "the bar stays";

    // The camera is another question; the user refuses it.
    ask(*program, "camera", page);
    ASSERT_TRUE(eventually([&] { return question(L"app.tovenmark.com wants to use your camera.") != nullptr; }));
    HWND deny = visible_child(window, L"Button", L"Deny");
    ASSERT_NE(deny, nullptr);
    PostMessageW(deny, BM_CLICK, 0, 0);
    answered = program->wait_for(permission_answer("camera", page));
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->value("allowed", true));

    // Asked again: the answers given hold for the origin, without a question; so does a refusal
    // of the hook's.
    struct Again {
        const char* kind;
        std::string page;
        bool allowed;
    };
    const Again again[] = {
        {"microphone", "https://app.tovenmark.com/settings", true},
        {"camera", page, false},
        {"camera_and_microphone", page, false},          // the camera was refused
        {"microphone", "https://elsewhere.example/", false},  // not the server's page
        {"pointer_lock", page, false},                    // nothing the user is asked about
    };
    for (const Again& request : again) {
        SCOPED_TRACE(std::string(request.kind) + " " + request.page);
        before = program->lines().size();
        ask(*program, request.kind, request.page);
        ASSERT_TRUE(eventually([&] { return permission_answers(*program, before).size() == 1; }));
        EXPECT_EQ(permission_answers(*program, before).front().value("allowed", !request.allowed), request.allowed);
        EXPECT_EQ(visible_child(window, L"Button", L"Allow"), nullptr) << "asked again";
    }
    quit(*program);

    // The next run knows nothing of them.
    program = start_shown("second.log");
    open_page(*program);
    window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    before = program->lines().size();
    ask(*program, "microphone", page);
    EXPECT_TRUE(eventually([&] { return question(L"app.tovenmark.com wants to use your microphone.") != nullptr; }))
        << "the answer outlived the run";
    EXPECT_TRUE(permission_answers(*program, before).empty());
}

// A page that waits for its user's answer to the window's question isn't offered to be given up,
// however long the engine reports it busy; once answered, a page still busy is.
TEST_F(Win32BackendTest, APageWaitingOnAQuestionIsNotOfferedAsNotResponding) {
    auto program = start_shown("program.log");
    const std::string page = "https://app.tovenmark.com/call";
    ASSERT_TRUE(program->act({{"do", "navigate"}, {"url", page}, {"user", true}}));
    ASSERT_TRUE(program->wait_for(event_is("page_navigation", page)));
    HWND window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(program->act({{"do", "permission"}, {"kind", "camera"}, {"page", page}}));
    HWND allow = nullptr;
    ASSERT_TRUE(eventually([&] { return (allow = visible_child(window, L"Button", L"Allow")) != nullptr; }));

    // Reports for well over the offer's delay (two seconds).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(program->act({{"do", "unresponsive"}}));
        EXPECT_EQ(visible_child(window, L"Button", L"Wait"), nullptr) << "offered while the page waits for its user";
        Sleep(250);
    }
    PostMessageW(allow, BM_CLICK, 0, 0);
    ASSERT_TRUE(program->wait_for(permission_answer("camera", page)));
    EXPECT_TRUE(eventually([&] {
        if (!visible_child(window, L"Button", L"Wait")) program->act({{"do", "unresponsive"}});
        return visible_child(window, L"Button", L"Wait") != nullptr;
    })) << "a page still busy after the answer gets the offer";
}

// Whether the window has its frame (a title bar), and whether it covers its monitor without it:
// what full screen looks like from outside.
bool framed(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION; }
bool covers_monitor(HWND window) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT frame{};
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    GetWindowRect(window, &frame);
    return !framed(window) && EqualRect(&frame, &info.rcMonitor);
}
// The main window's entry of the window-state record in the program's folder (null: none).
Json main_window_record(const fs::path& folder) {
    Json all = Json::parse(read_file(folder / ".window-state.json"), nullptr, false);
    return all.is_object() && all.contains("main") ? all["main"] : Json();
}

// A page's own full screen (a video's): the window covers its monitor without its frame while it
// lasts and comes back as it was; the window's record never keeps it, so the next start shows
// the window as it was before, with its frame.
TEST_F(Win32BackendTest, APagesFullScreenCoversTheMonitorAndIsNeverTheWindowsKeptState) {
    const auto record = [&] { return main_window_record(program_folder()); };

    // The record of a run without it.
    auto program = start_shown("first.log");
    HWND window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(window) && framed(window); }));
    quit(*program);
    const Json before = record();
    ASSERT_TRUE(before.is_object());

    program = start_shown("second.log");
    window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(window) && framed(window); }));
    RECT shown{};
    GetWindowRect(window, &shown);
    ASSERT_TRUE(program->act({{"do", "fullscreen"}, {"on", true}}));
    ASSERT_TRUE(eventually([&] { return covers_monitor(window); })) << "the page's full screen isn't the window's";
    ASSERT_TRUE(program->act({{"do", "fullscreen"}, {"on", false}}));
    ASSERT_TRUE(eventually([&] {
        RECT now{};
        GetWindowRect(window, &now);
        return framed(window) && EqualRect(&now, &shown);
    })) << "the window didn't come back as it was";

    // It quits while the page is full screen: the record is the window's from before.
    ASSERT_TRUE(program->act({{"do", "fullscreen"}, {"on", true}}));
    ASSERT_TRUE(eventually([&] { return covers_monitor(window); }));
    Sleep(1000);  // longer than the record takes to follow a change of the window
    quit(*program);
    const Json after = record();
    ASSERT_TRUE(after.is_object());
    EXPECT_NE(after.value("fullscreen", false), true);
    EXPECT_NE(after.value("decorated", true), false);
    for (const char* key : {"width", "height", "x", "y", "maximized"}) {
        EXPECT_EQ(after.value(key, Json()), before.value(key, Json())) << key;
    }

    program = start_shown("third.log");
    window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(window) != FALSE; }));
    EXPECT_TRUE(framed(window));
    EXPECT_FALSE(covers_monitor(window));
}

// A page's script dialogs are the window's, and the page waits for them: no offer to give the
// page up comes while one shows, however long the engine reports the page busy; the answers
// (OK, Cancel, a prompt's text) go back to the page.
TEST_F(Win32BackendTest, APagesScriptDialogsAreTheWindowsAndKeepTheBusyOfferAway) {
    auto program = start_shown("program.log");
    const std::string page = "https://app.tovenmark.com/notes";
    ASSERT_TRUE(program->act({{"do", "navigate"}, {"url", page}, {"user", true}}));
    ASSERT_TRUE(program->wait_for(event_is("page_navigation", page)));
    HWND window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    const auto closed = [](std::string kind) {
        return [kind = std::move(kind)](const Json& line) {
            return line.value("event", "") == "dialog_closed" && line.value("kind", "") == kind;
        };
    };

    ASSERT_TRUE(program->act({{"do", "dialog"}, {"kind", "alert"}, {"page", page}, {"message", "Saved."}}));
    HWND box = program->find_window(L"#32770", L"app.tovenmark.com says");
    ASSERT_NE(box, nullptr) << "no dialog";
    // Reports for well over the offer's delay (two seconds).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(program->act({{"do", "unresponsive"}}));
        EXPECT_EQ(visible_child(window, L"Button", L"Wait"), nullptr) << "offered while the page waits for its user";
        Sleep(250);
    }
    EXPECT_FALSE(program->wait_for(closed("alert"), std::chrono::milliseconds(0))) << "closed before the user did";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    const auto alert = program->wait_for(closed("alert"));
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->value("accepted", false));
    // Still busy once the dialog has gone: the offer comes.
    EXPECT_TRUE(eventually([&] {
        if (!visible_child(window, L"Button", L"Wait")) program->act({{"do", "unresponsive"}});
        return visible_child(window, L"Button", L"Wait") != nullptr;
    }));
    ASSERT_TRUE(program->act({{"do", "responsive"}}));

    // A prompt's text, typed by the user, and a confirm's Cancel.
    ASSERT_TRUE(program->act({{"do", "dialog"}, {"kind", "prompt"}, {"page", page}, {"message", "Name?"}, {"text", "draft"}}));
    box = program->find_window(L"#32770", L"app.tovenmark.com says");
    ASSERT_NE(box, nullptr);
    HWND edit = nullptr;
    ASSERT_TRUE(eventually([&] { return (edit = FindWindowExW(box, nullptr, L"Edit", nullptr)) != nullptr; }));
    EXPECT_TRUE(eventually([&] {
        // The control's own text: GetWindowText doesn't ask a control of another process.
        wchar_t shown[32] = {};
        SendMessageW(edit, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(shown));
        return std::wstring_view(shown) == L"draft";
    })) << "the page's own text isn't offered";
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"final"));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    const auto prompt = program->wait_for(closed("prompt"));
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->value("accepted", false));
    EXPECT_EQ(prompt->value("text", ""), "final");

    ASSERT_TRUE(program->act({{"do", "dialog"}, {"kind", "confirm"}, {"page", page}, {"message", "Delete it?"}}));
    box = program->find_window(L"#32770", L"app.tovenmark.com says");
    ASSERT_NE(box, nullptr);
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    const auto confirm = program->wait_for(closed("confirm"));
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->value("accepted", true));
}

// Ctrl+Q leaves the page as closing a browser tab does: its leave-page question comes first, the
// user's Stay keeps the program (and the page), and the program quits once the user lets the
// page go; a page without a question is left at once.
TEST_F(Win32BackendTest, CtrlQAsksThePagesLeaveQuestionFirstAndStayKeepsTheProgram) {
    const Json ctrl_q = {{"do", "key"}, {"code", "KeyQ"}, {"ctrl", true}};
    const auto leave_answer = [](const Json& line) {
        return line.value("event", "") == "dialog_closed" && line.value("kind", "") == "beforeunload";
    };
    auto program = start_shown("program.log");
    const std::string page = "https://app.tovenmark.com/notes";
    ASSERT_TRUE(program->act({{"do", "navigate"}, {"url", page}, {"user", true}}));
    ASSERT_TRUE(program->wait_for(event_is("page_navigation", page)));
    ASSERT_TRUE(program->act({{"do", "leave_question"}, {"on", true}}));

    ASSERT_TRUE(program->act(ctrl_q));
    HWND box = program->find_window(L"#32770", L"app.tovenmark.com says");
    ASSERT_NE(box, nullptr) << "Ctrl+Q didn't ask the page's leave question";
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);  // Stay
    const auto stayed = program->wait_for(leave_answer);
    ASSERT_TRUE(stayed);
    EXPECT_FALSE(stayed->value("accepted", true));
    EXPECT_FALSE(program->wait(std::chrono::seconds(3))) << "the program quit although the user stayed";

    ASSERT_TRUE(program->act(ctrl_q));
    box = program->find_window(L"#32770", L"app.tovenmark.com says");
    ASSERT_NE(box, nullptr) << "the second Ctrl+Q didn't ask";
    PostMessageW(box, WM_COMMAND, IDOK, 0);  // Leave
    EXPECT_EQ(program->wait(), 0u) << "the program didn't quit once the page could be left";

    // Without a question the program quits at once.
    program = start_shown("second.log");
    ASSERT_TRUE(program->act(ctrl_q));
    EXPECT_EQ(program->wait(), 0u);
    EXPECT_TRUE(program->wait_for(event_is("leave_asked"), std::chrono::milliseconds(0)));
}

// The user's full screen (F11) is kept for the next start, and F11 leaves it; a page's full
// screen is the page's: F11 while it lasts ends it (the page is told, the window is back as the
// user had it, also inside the user's own full screen), and it is never kept.
TEST_F(Win32BackendTest, TheUsersFullScreenIsKeptAndF11EndsThePagesFirst) {
    const auto windowed = [&](HWND window) { return framed(window) && !covers_monitor(window); };
    const auto record = [&] { return main_window_record(program_folder()); };
    const Json f11 = {{"do", "key"}, {"code", "F11"}};
    const auto page_left_fullscreen = [](const Json& line) {
        return line.value("event", "") == "script" &&
               line.value("source", "").find("exitFullscreen") != std::string::npos;
    };

    auto program = start_shown("first.log");
    HWND window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(window) && windowed(window); }));
    RECT shown{};
    GetWindowRect(window, &shown);
    ASSERT_TRUE(program->act(f11));
    ASSERT_TRUE(eventually([&] { return covers_monitor(window); })) << "F11 isn't full screen";
    quit(*program);
    const Json kept = record();
    EXPECT_EQ(kept.value("fullscreen", false), true) << kept.dump();

    // The next start is full screen, and F11 brings the window back where it was.
    program = start_shown("second.log");
    window = program->find_window(window_class);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(window) && covers_monitor(window); }))
        << "the user's full screen wasn't kept";
    ASSERT_TRUE(program->act(f11));
    ASSERT_TRUE(eventually([&] {
        RECT now{};
        GetWindowRect(window, &now);
        return windowed(window) && EqualRect(&now, &shown);
    })) << "the window didn't come back to its size before full screen";

    // A page's full screen, which the page's taking F11 doesn't keep: F11 ends it.
    ASSERT_TRUE(program->act({{"do", "fullscreen"}, {"on", true}}));
    ASSERT_TRUE(eventually([&] { return covers_monitor(window); }));
    ASSERT_TRUE(program->act({{"do", "key"}, {"code", "F11"}, {"page_takes", true}}));
    EXPECT_TRUE(program->wait_for(page_left_fullscreen)) << "the page wasn't told to leave its full screen";
    EXPECT_TRUE(eventually([&] { return windowed(window); })) << "F11 didn't end the page's full screen";
    ASSERT_TRUE(program->act({{"do", "fullscreen"}, {"on", false}}));  // the page's end, as it comes after
    Sleep(300);
    EXPECT_TRUE(windowed(window));

    // Inside the user's full screen, F11 ends the page's and leaves the user's.
    ASSERT_TRUE(program->act(f11));
    ASSERT_TRUE(eventually([&] { return covers_monitor(window); }));
    ASSERT_TRUE(program->act({{"do", "fullscreen"}, {"on", true}}));
    ASSERT_TRUE(program->act(f11));
    EXPECT_TRUE(eventually([&] {
        const auto lines = program->lines();
        return std::count_if(lines.begin(), lines.end(), page_left_fullscreen) == 2;
    })) << "the page wasn't told to leave its full screen";
    ASSERT_TRUE(program->act({{"do", "fullscreen"}, {"on", false}}));
    Sleep(300);
    EXPECT_TRUE(covers_monitor(window)) << "the user's full screen went with the page's";
    ASSERT_TRUE(program->act(f11));
    ASSERT_TRUE(eventually([&] { return windowed(window); }));

    // A page's full screen at the end isn't kept.
    ASSERT_TRUE(program->act({{"do", "fullscreen"}, {"on", true}}));
    ASSERT_TRUE(eventually([&] { return covers_monitor(window); }));
    Sleep(1000);  // longer than the record takes to follow a change of the window
    quit(*program);
    EXPECT_NE(record().value("fullscreen", false), true);
}

}  // namespace
}  // namespace win32_backend_test
