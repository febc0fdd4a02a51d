// The main window as a browser user meets it: keys and mouse buttons, zoom kept across runs, the
// find bar, printing, the context menu, spelling and the application's quit action. The program's
// own services, commands and set-up hook run in this process on a display, a window manager and
// a session bus of the test's own, against the loopback test server as the custom server. Keys
// and clicks are real X input (xdotool through the XTEST extension), so that they take the whole
// way a user's do: the display, the toolkit, the page and back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dbus_test_support.h>
#include <shell/app.h>

#include "lib/app_state.h"
#include "page_script.h"
#include "process.h"
#include "program/run.h"
#include "test_home.h"
#include "test_server.h"
#include "testing_access.h"

namespace {

namespace gt = shell::gtk::testing;
using Json = nlohmann::json;
using shell::AppHandle;
using tovenmark::testing::Process;
using tovenmark::testing::query_value;
using tovenmark::testing::TestServer;
using namespace std::chrono_literals;

// The folder that holds the program's zoom file and the name the quit test calls on the bus. Both
// must match what the program itself uses, or zoom_file() points at nothing and the bus call finds
// no one.
constexpr const char* app_id = "io.tovenmark.desktop";

// Runs a tool of the test's display to its end.
testing::AssertionResult tool(std::vector<std::string> argv) {
    // Copied before argv is moved into start(), because the failure messages below still name the
    // tool.
    const std::string command = argv.front();
    auto started = Process::start({.argv = std::move(argv)});
    if (!started) return testing::AssertionFailure() << command << " did not start: " << started.error();
    auto code = started->wait(30s);
    // An empty optional (no exit within the limit) also compares unequal to 0, so this one branch
    // takes both a tool that hangs and a tool that fails.
    if (code != 0) {
        return testing::AssertionFailure() << command << " ended with " << (code ? std::to_string(*code) : "no exit")
                                           << ": " << started->error_output();
    }
    return testing::AssertionSuccess();
}

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_);
        ASSERT_TRUE(server_.ok()) << server_.error();

        // A window manager: focus, and full screen, are its to give.
        auto manager = tovenmark::testing::start_window_manager();
        ASSERT_TRUE(manager) << manager.error();
        window_manager_.emplace(std::move(*manager));

        // The browser's stand-in.
        recording_ = home_.record_opened_addresses({"x-scheme-handler/http", "x-scheme-handler/https"});
    }

    void TearDown() override {
        // Empty when SetUp() stopped at an earlier assertion; googletest calls TearDown() even
        // then.
        if (window_manager_) window_manager_->stop();
    }

    // Runs the program; once the window shows the server's page and has the focus, runs the body,
    // then ends the program unless the body did. Answers the exit code the program asked for.
    std::optional<int> run_program(const std::function<void(AppHandle&)>& body) {
        exit_requested_.reset();
        const int code = tovenmark::testing::run_on_server_page(
            home_, server_.origin(),
            [&](AppHandle& app) {
                if (focus(app)) body(app);
            },
            {.on_event = [&](AppHandle&, const shell::RunEvent& event) {
                if (event.kind() == shell::RunEvent::Kind::ExitRequested && !exit_requested_) {
                    exit_requested_ = event.exit_code();
                }
            }});
        EXPECT_EQ(code, exit_requested_.value_or(-1));
        return exit_requested_;
    }

    // Keys from xdotool go to whatever window has the focus, so a body that started without it
    // would send them elsewhere. The window manager's answer is not enough: the toolkit learns of
    // the focus by an event of its own, which the second wait looks for.
    static testing::AssertionResult focus(const AppHandle& app) {
        auto window = gt::x11_window(app, "main");
        if (!window) return testing::AssertionFailure() << "the window has no X window";
        auto activated = tool({"xdotool", "windowactivate", "--sync", std::to_string(*window)});
        if (!activated) return activated;
        if (!gt::wait_until([&] { return gt::window_flags(app, "main")->active; }, 10s)) {
            return testing::AssertionFailure() << "the window never had the focus";
        }
        return testing::AssertionSuccess();
    }

    // Presses the keys (xdotool's names: "ctrl+r", "KP_Add") in the focused window.
    static void press(std::string_view keys) {
        // The modifiers are lifted for the length of the key, so one still held from earlier input
        // does not change it. A failed ASSERT here returns from press() and marks the test as
        // failed, but the caller carries on.
        ASSERT_TRUE(tool({"xdotool", "key", "--clearmodifiers", std::string(keys)}));
    }

    // Clicks the mouse button at the element's middle.
    static void click(const AppHandle& app, std::string_view selector, int button) {
        // dump() turns the selector into a quoted script string, so quotes inside it cannot end
        // the string early. The answer is the middle of the element in the page's own pixels,
        // measured from the view's top left corner.
        const Json box = js(app, "const r = document.querySelector(" + Json(std::string(selector)).dump() +
                                     ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
        ASSERT_TRUE(box.is_array()) << box;
        // The page measures in its own pixels, the display in window pixels. At zoom 1.2 an
        // element whose middle is at 100 in the page is at 120 in the window.
        const double zoom = gt::zoom_level(app, "main").value_or(1);
        auto window = gt::x11_window(app, "main");
        ASSERT_TRUE(window);
        // Moving and clicking are one command, so the click lands where the pointer was just put.
        // The buttons are X's numbers: 3 is the right one, 8 and 9 are back and forward.
        ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", std::to_string(*window),
                          std::to_string(std::lround(box[0].get<double>() * zoom)),
                          std::to_string(std::lround(box[1].get<double>() * zoom)), "click", std::to_string(button)}));
    }

    // The body is a function's body and must return its answer. Checks that are polled pass a
    // short limit, so that one try that falls in the middle of a page load does not use up the
    // whole wait.
    static Json js(const AppHandle& app, std::string_view body, std::chrono::milliseconds limit = 30s) {
        return tovenmark::testing::page_answer(app, body, "main", limit);
    }

    static std::string current(const AppHandle& app) { return tovenmark::testing::window_address(app); }
    static bool showing(const AppHandle& app, const std::string& address) {
        return tovenmark::testing::main_window_shows(app, address);
    }

    // Loads the address as the page would and marks the document, so that a reload shows.
    static void go_to(const AppHandle& app, const std::string& address) {
        // The address is quoted as a script string by dump(). The script returns at once and the
        // load follows, hence the wait below.
        ASSERT_EQ(js(app, "location.href = " + Json(address).dump() + "; return true;"), true);
        // The address alone would not do: when the window is already there, it matches before
        // anything has loaded. The missing mark shows that the document is a new one.
        ASSERT_TRUE(gt::wait_until([&] { return showing(app, address) && js(app, "return !window.marked;") == true; }))
            << "the window never showed " << address;
        mark(app);
    }

    // Clicks into the page's field #edit and types the text at its end, as the user does.
    static void write(const AppHandle& app, std::string_view text) {
        const Json before = js(app, "return document.getElementById('edit').value;");
        ASSERT_TRUE(before.is_string()) << before;
        click(app, "#edit", 1);
        ASSERT_TRUE(gt::wait_until([&] { return js(app, "return document.activeElement.id;", 2s) == "edit"; }));
        ASSERT_TRUE(tool({"xdotool", "type", "--delay", "20", std::string(text)}));
        const std::string wanted = before.get<std::string>() + std::string(text);
        ASSERT_TRUE(gt::wait_until([&] { return js(app, "return document.getElementById('edit').value;", 2s) == wanted; }))
            << js(app, "return document.getElementById('edit').value;");
    }

    // The mark is a property of the page's window object, so it goes when the document is replaced
    // and stays when nothing was loaded.
    static void mark(const AppHandle& app) { ASSERT_EQ(js(app, "window.marked = true; return true;"), true); }

    // The window shows the address in a document that go_to() or mark() did not mark.
    static bool reloaded_at(const AppHandle& app, const std::string& address) {
        // The address is checked first, which spares the script call while another page is shown.
        return showing(app, address) && js(app, "return !window.marked;", 2s) == true;
    }

    std::vector<std::string> opened() const {
        // Read afresh on each call, one address a line in the order they were opened. A file that
        // is not there yet gives an empty list, so a test can poll this before anything has been
        // opened.
        std::ifstream in(recording_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::filesystem::path zoom_file() const { return home_.config() / app_id / ".zoom.json"; }
    std::filesystem::path state_file() const { return home_.config() / app_id / ".window-state.json"; }
    Json window_record() const {
        std::ifstream file(state_file());
        const Json record = Json::parse(file, nullptr, false);
        return record.is_object() && record.contains("main") ? record["main"] : Json();
    }

    // Declared first and so destroyed last, after the server and the window manager's process.
    tovenmark::testing::TestHome home_{"browser-test"};
    std::filesystem::path recording_;
    TestServer server_;
    std::optional<Process> window_manager_;
    // Set by the event callback while the program runs, so a body can wait on it to see that its
    // own key or call asked for the exit.
    std::optional<int> exit_requested_;
};

// ---------------------------------------------------------------------------------------------
// Keys.

struct KeyCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold
    // letters, digits and underscores at most.
    const char* name;
    const char* keys;
    // What the key does, seen from the window: true once it has happened.
    enum class Effect { Reload, Back, Forward, ZoomIn, ZoomOut, ZoomReset, Find, FullScreen } effect;
};

// googletest finds this by the argument's type and prints the keys in its messages; without it a
// struct is shown as raw bytes.
void PrintTo(const KeyCase& key, std::ostream* out) { *out << key.keys; }

// One program run for each row of key_cases.
class BrowserKeyTest : public BrowserTest, public ::testing::WithParamInterface<KeyCase> {};

// Several keys share an effect because users reach it in different ways. On a US keyboard plus is
// the shifted equal key, so ctrl+plus arrives with Shift held and ctrl+equal without it, and both
// must zoom in.
const KeyCase key_cases[] = {
    {"CtrlR", "ctrl+r", KeyCase::Effect::Reload},
    {"F5", "F5", KeyCase::Effect::Reload},
    {"CtrlShiftR", "ctrl+shift+r", KeyCase::Effect::Reload},
    {"ShiftF5", "shift+F5", KeyCase::Effect::Reload},
    {"AltLeft", "alt+Left", KeyCase::Effect::Back},
    {"AltRight", "alt+Right", KeyCase::Effect::Forward},
    {"CtrlPlus", "ctrl+plus", KeyCase::Effect::ZoomIn},
    {"CtrlEqual", "ctrl+equal", KeyCase::Effect::ZoomIn},
    {"CtrlKeypadPlus", "ctrl+KP_Add", KeyCase::Effect::ZoomIn},
    {"CtrlMinus", "ctrl+minus", KeyCase::Effect::ZoomOut},
    {"CtrlKeypadMinus", "ctrl+KP_Subtract", KeyCase::Effect::ZoomOut},
    {"Ctrl0", "ctrl+0", KeyCase::Effect::ZoomReset},
    {"CtrlF", "ctrl+f", KeyCase::Effect::Find},
    {"F11", "F11", KeyCase::Effect::FullScreen},
};

TEST_P(BrowserKeyTest, DoesWhatABrowserDoes) {
    const KeyCase& key = GetParam();
    const std::string first = server_.url("/page/first");
    const std::string second = server_.url("/page/second");
    run_program([&](AppHandle& app) {
        using Effect = KeyCase::Effect;
        // Two loads give the history an entry to go back to, and leave the window on the second
        // page with its document marked.
        go_to(app, first);
        go_to(app, second);
        switch (key.effect) {
            case Effect::Reload:
                press(key.keys);
                // A reload keeps the address, so the lost mark is the evidence for it.
                EXPECT_TRUE(gt::wait_until([&] { return reloaded_at(app, second); })) << "no reload";
                break;
            case Effect::Back:
                press(key.keys);
                EXPECT_TRUE(gt::wait_until([&] { return showing(app, first); })) << "not back; shows " << current(app);
                break;
            case Effect::Forward:
                // There is nothing ahead in the history after two loads. The page goes back by
                // itself first, which makes the second page the one that the key should bring.
                ASSERT_EQ(js(app, "history.back(); return true;"), true);
                ASSERT_TRUE(gt::wait_until([&] { return showing(app, first); }));
                press(key.keys);
                EXPECT_TRUE(gt::wait_until([&] { return showing(app, second); })) << "not forward";
                break;
            case Effect::ZoomIn:
            case Effect::ZoomOut:
            case Effect::ZoomReset: {
                // At the default zoom the level is 1.0 before the key is pressed, and the check
                // would pass without it. One step in gives the reset something to undo.
                if (key.effect == Effect::ZoomReset) press("ctrl+plus");
                // For the other two effects the first half is true at once and nothing is waited
                // for.
                ASSERT_TRUE(gt::wait_until([&] { return key.effect != Effect::ZoomReset || gt::zoom_level(app, "main") > 1; }));
                // One step is 0.1 from the default of 1.0: in gives 1.1, out gives 0.9.
                const double wanted = key.effect == Effect::ZoomIn ? 1.1 : key.effect == Effect::ZoomOut ? 0.9 : 1.0;
                press(key.keys);
                EXPECT_TRUE(gt::wait_until([&] { return std::fabs(*gt::zoom_level(app, "main") - wanted) < 0.001; }))
                    << "zoom " << *gt::zoom_level(app, "main");
                // The page's own key handling went on as usual (the key was not a page's).
                EXPECT_TRUE(showing(app, second));
                break;
            }
            case Effect::Find:
                press(key.keys);
                // The entry must have the focus as well as being shown, since a user types the
                // search straight after the key.
                EXPECT_TRUE(gt::wait_until([&] {
                    auto bar = gt::find_bar(app, "main");
                    return bar && bar->shown && bar->entry_focused;
                })) << "no find bar with the focus";
                break;
            case Effect::FullScreen:
                press(key.keys);
                EXPECT_TRUE(gt::wait_until([&] { return gt::fullscreen(app, "main") == true; })) << "not full screen";
                // The same key leads out again, so it is pressed a second time once the first
                // change has arrived.
                press(key.keys);
                EXPECT_TRUE(gt::wait_until([&] { return gt::fullscreen(app, "main") == false; })) << "still full screen";
                break;
        }
    });
}

// The row's name replaces googletest's index, so a failure reads as
// Keys/BrowserKeyTest.DoesWhatABrowserDoes/CtrlR.
INSTANTIATE_TEST_SUITE_P(Keys, BrowserKeyTest, ::testing::ValuesIn(key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A key on a keyboard layout without Latin letters, or with them in a second group, stands for
// what its key carries on a US keyboard.
struct LayoutCase {
    const char* name;
    const char* layout;  // setxkbmap's layouts
    // Names the character that the key gives in this layout: Cyrillic_ka sits on the US keyboard's
    // R key, Greek_phi on its F key.
    const char* keys;
    bool reloads;        // else it opens the find bar
};

void PrintTo(const LayoutCase& layout, std::ostream* out) { *out << layout.layout << " " << layout.keys; }

class BrowserLayoutTest : public BrowserTest, public ::testing::WithParamInterface<LayoutCase> {};

// In "ru,us" the Latin letters exist but in the second group, while the first one is active. The
// key still arrives as Cyrillic_ka, though a Latin R can be found in the layout.
const LayoutCase layout_cases[] = {
    {"RussianCtrlR", "ru", "ctrl+Cyrillic_ka", true},
    {"RussianThenUsCtrlR", "ru,us", "ctrl+Cyrillic_ka", true},
    {"GreekCtrlF", "gr", "ctrl+Greek_phi", false},
};

TEST_P(BrowserLayoutTest, MatchesTheKeyNotItsCharacter) {
    const LayoutCase& layout = GetParam();
    // Set before the program starts and before xdotool looks up the key, so that the named
    // character is found on its real key.
    ASSERT_TRUE(tool({"setxkbmap", "-layout", layout.layout}));
    const std::string page = server_.url("/page/layout");
    run_program([&](AppHandle& app) {
        go_to(app, page);
        press(layout.keys);
        if (layout.reloads) {
            EXPECT_TRUE(gt::wait_until([&] { return reloaded_at(app, page); })) << "no reload";
        } else {
            EXPECT_TRUE(gt::wait_until([&] {
                auto bar = gt::find_bar(app, "main");
                return bar && bar->shown;
            })) << "no find bar";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Layouts, BrowserLayoutTest, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A page that handles a key itself (preventDefault, as a web terminal or an editor does) keeps
// it: none of the window's shortcuts acts, and the page gets the key.
TEST_F(BrowserTest, APageThatTakesAKeyKeepsIt) {
    const std::string first = server_.url("/page/first");
    const std::string page = server_.url("/page/keeps-keys");
    const char* keys[] = {"ctrl+q", "alt+Left", "alt+Right", "ctrl+w", "ctrl+r", "F5", "ctrl+plus", "ctrl+f", "ctrl+p"};
    auto code = run_program([&](AppHandle& app) {
        go_to(app, first);
        go_to(app, page);
        // A page to go forward to, too.
        ASSERT_EQ(js(app, "history.pushState({}, '', '#after'); history.back(); return true;"), true);
        ASSERT_TRUE(gt::wait_until([&] { return showing(app, page); }));
        gt::cancel_print_dialogs();
        ASSERT_EQ(js(app, "window.seen = []; addEventListener('keydown', e => {"
                          " if ((e.ctrlKey || e.altKey || e.key === 'F5') && !['Control', 'Alt', 'Shift'].includes(e.key)) {"
                          " window.seen.push(e.key); e.preventDefault(); } });"
                          " return true;"),
                  true);
        for (const char* key : keys) {
            const auto before = js(app, "return window.seen.length;");
            press(key);
            EXPECT_TRUE(gt::wait_until([&] { return js(app, "return window.seen.length;", 2s) != before; }))
                << key << " did not reach the page";
        }
        // Whatever the keys would do would have begun by now.
        gt::run_for(2s);
        EXPECT_FALSE(exit_requested_.has_value()) << "the program quit";
        EXPECT_TRUE(gt::window_flags(app, "main")->visible && !gt::window_flags(app, "main")->minimized)
            << "the window closed";
        EXPECT_TRUE(showing(app, page)) << "the window left the page: " << current(app);
        EXPECT_EQ(js(app, "return window.marked === true;"), true) << "the page was reloaded";
        EXPECT_EQ(gt::zoom_level(app, "main"), 1.0);
        auto bar = gt::find_bar(app, "main");
        EXPECT_FALSE(bar && bar->shown) << "the find bar opened";
        EXPECT_TRUE(gt::print_dialogs_seen().empty()) << "the print dialog opened";
        EXPECT_EQ(js(app, "return window.seen.length;"), static_cast<int>(std::size(keys)));

        // The same keys a page leaves alone are the window's again.
        ASSERT_EQ(js(app, "window.seen = null; return true;"), true);
        press("alt+Left");
        EXPECT_TRUE(gt::wait_until([&] { return showing(app, first); })) << "not back; shows " << current(app);
        press("ctrl+q");
        EXPECT_TRUE(gt::wait_until([&] { return exit_requested_.has_value(); })) << "Ctrl+Q did not quit";
    });
    EXPECT_EQ(code, 0);
}

// Ctrl+Q leaves the page as closing a browser tab does: a page with unsaved changes asks its
// leave-page question first; Stay keeps the program running, Leave quits.
TEST_F(BrowserTest, CtrlQAsksThePagesLeavePageQuestionFirst) {
    const std::string page = server_.url("/page/unsaved");
    auto code = run_program([&](AppHandle& app) {
        go_to(app, page);
        ASSERT_EQ(js(app, "document.body.insertAdjacentHTML('beforeend', '<textarea id=\"edit\"></textarea>');"
                          "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
                          "return true;"),
                  true);
        // The engine asks only for a page the user has done something in.
        write(app, "draft");

        press("ctrl+q");
        ASSERT_TRUE(gt::wait_until([&] { return gt::page_question(app, "main").has_value(); })) << "no question";
        gt::run_for(500ms);
        EXPECT_FALSE(exit_requested_.has_value()) << "quit before the page's answer";
        ASSERT_TRUE(gt::answer_page_question(app, "main", "Stay on Page"));
        ASSERT_TRUE(gt::wait_until([&] { return !gt::page_question(app, "main").has_value(); }));
        // The user goes on writing.
        write(app, "!");
        EXPECT_FALSE(exit_requested_.has_value()) << "Stay quit";
        EXPECT_EQ(js(app, "return window.marked === true;"), true) << "the page was left";

        press("ctrl+q");
        ASSERT_TRUE(gt::wait_until([&] { return gt::page_question(app, "main").has_value(); })) << "no question again";
        ASSERT_TRUE(gt::answer_page_question(app, "main", "Leave Page"));
        EXPECT_TRUE(gt::wait_until([&] { return exit_requested_.has_value(); })) << "Leave did not quit";
    });
    EXPECT_EQ(code, 0);
}

TEST_F(BrowserTest, CtrlWClosesTheWindowAsItsCloseButtonDoes) {
    // A panel with a tray, to which the program hides its main window when it is closed.
    auto desktop = dbus_test::private_session_connection();
    ASSERT_TRUE(desktop);
    auto watcher =
        dbus_test::StandIn::start(desktop.get(), STATUS_NOTIFIER_WATCHER_STANDIN, "org.kde.StatusNotifierWatcher");
    ASSERT_TRUE(watcher) << "the watcher stand-in did not start";
    auto code = run_program([&](AppHandle& app) {
        // The key must not come before the program knows of the tray, as hiding on close depends
        // on there being one.
        ASSERT_TRUE(gt::wait_until([&] { return app.has_tray_host(); })) << "the tray's host was not seen";
        press("ctrl+w");
        // The program hides its main window when it is closed.
        EXPECT_TRUE(gt::wait_until([&] { return !gt::window_flags(app, "main")->visible; })) << "still shown";
        // Hidden is not ended: the exit with code 0 comes from run_program() after this body.
        EXPECT_FALSE(exit_requested_.has_value());
    });
    EXPECT_EQ(code, 0);
}

// Every navigation a key causes passes the navigation policy: after a change of server the old
// server's page is an outside one, and reloading it or going back to it hands it to the browser.
TEST_F(BrowserTest, NavigationsByKeyPassTheNavigationPolicy) {
    const std::string first = server_.url("/page/first");
    const std::string second = server_.url("/page/second");
    run_program([&](AppHandle& app) {
        go_to(app, first);
        go_to(app, second);
        {
            // A server elsewhere: the loopback names are then no API host of it either.
            auto& state = app.state<tovenmark::AppState>();
            // The settings are shared with the program, so the change is made under their lock.
            // The block ends before the next key, so the lock is not held while the program
            // handles it.
            std::lock_guard lock(state.settings_lock);
            state.settings.custom_url = "https://tovenmark.example.com";
        }
        press("F5");
        // Waiting for each hand-over before the next key fixes the order of the recorded
        // addresses.
        ASSERT_TRUE(gt::wait_until([&] { return opened().size() >= 1; })) << "the reload was not put to the policy";
        press("alt+Left");
        ASSERT_TRUE(gt::wait_until([&] { return opened().size() >= 2; })) << "going back was not put to the policy";
        // The refused reload leaves the window on the second page, so going back from there aims
        // at the first. That gives the second address, then the first.
        EXPECT_EQ(opened(), (std::vector<std::string>{second, first}));
        EXPECT_EQ(current(app), second);
        EXPECT_EQ(js(app, "return window.marked === true;"), true) << "the window left its page";
    });
}

TEST_F(BrowserTest, MouseBackAndForwardButtonsGoBackAndForward) {
    const std::string first = server_.url("/page/first");
    const std::string second = server_.url("/page/second");
    run_program([&](AppHandle& app) {
        go_to(app, first);
        go_to(app, second);
        // The click has to land on the page; the element serves as a place to aim at. Its position
        // is worked out anew for the second click, after the page has changed.
        click(app, "#name", 8);
        ASSERT_TRUE(gt::wait_until([&] { return showing(app, first); })) << "not back; shows " << current(app);
        click(app, "#name", 9);
        EXPECT_TRUE(gt::wait_until([&] { return showing(app, second); })) << "not forward; shows " << current(app);
    });
}

// ---------------------------------------------------------------------------------------------
// Full screen.

// A page's own full screen (a book reader's, a video's) is the page's: the window's state keeps
// only what the user set, so the next start opens as the user left the window, with its title
// bar. F11 is the user's own full screen, kept for the next start.
TEST_F(BrowserTest, APagesFullScreenIsNotKeptForTheNextStartButF11Is) {
    const std::string page = server_.url("/page/reader");
    run_program([&](AppHandle& app) {
        go_to(app, page);
        ASSERT_EQ(js(app, "document.body.insertAdjacentHTML('beforeend', '<button id=\"full\">Full screen</button>');"
                          "document.getElementById('full').onclick = () => document.documentElement.requestFullscreen();"
                          "return true;"),
                  true);
        click(app, "#full", 1);
        ASSERT_TRUE(gt::wait_until([&] {
            return gt::fullscreen(app, "main") == true && js(app, "return document.fullscreenElement !== null;", 2s) == true;
        })) << "the page's full screen did not begin";
        // Hiding the window (to the tray, say) writes its record at once, here while the page
        // shows full screen; the program could end now.
        ASSERT_TRUE(app.get_window("main")->hide());
        EXPECT_EQ(window_record().value("fullscreen", true), false) << window_record().dump();
        EXPECT_EQ(window_record().value("decorated", false), true) << window_record().dump();
        ASSERT_TRUE(app.get_window("main")->show());
        ASSERT_EQ(js(app, "return document.fullscreenElement ? document.exitFullscreen().then(() => true) : true;"), true);
        ASSERT_TRUE(gt::wait_until([&] { return gt::fullscreen(app, "main") == false; }));
    });
    EXPECT_EQ(window_record().value("fullscreen", true), false) << window_record().dump();

    run_program([&](AppHandle& app) {
        EXPECT_FALSE(gt::wait_until([&] { return gt::fullscreen(app, "main") == true; }, 2s)) << "opened full screen";
        EXPECT_TRUE(gt::window_flags(app, "main")->decorated);
        press("F11");
        ASSERT_TRUE(gt::wait_until([&] { return gt::fullscreen(app, "main") == true; })) << "F11 did nothing";
    });
    EXPECT_EQ(window_record().value("fullscreen", false), true) << window_record().dump();

    run_program([&](AppHandle& app) {
        EXPECT_TRUE(gt::wait_until([&] { return gt::fullscreen(app, "main") == true; })) << "F11's full screen was lost";
        // F11 leaves it, whatever the page does with the key.
        ASSERT_EQ(js(app, "addEventListener('keydown', e => e.preventDefault()); return true;"), true);
        press("F11");
        EXPECT_TRUE(gt::wait_until([&] { return gt::fullscreen(app, "main") == false; })) << "still full screen";
    });
    EXPECT_EQ(window_record().value("fullscreen", true), false) << window_record().dump();
}

// ---------------------------------------------------------------------------------------------
// A page that asks its user.

// A page that shows a question (its leave-page question, an alert) waits for the user, and is
// not hung: the window's offer to wait for it or reload it, whose Reload would end the page
// without the question, doesn't come while the question shows, however long the user takes and
// whatever the pointer does over the page. The page doesn't move under the pointer either.
TEST_F(BrowserTest, APageThatAsksItsUserIsNotTakenForHung) {
    struct Case {
        const char* name;
        std::function<void(const AppHandle&)> ask;
        const char* answer;  // the button that answers
    };
    const Case cases[] = {
        {"the leave-page question of a reload",
         [](const AppHandle&) {
             press("F5");
         },
         "Stay on Page"},
        {"an alert",
         [](const AppHandle& app) {
             // Once the script that asks has answered.
             ASSERT_EQ(js(app, "setTimeout(() => alert('Saved.'), 300); return true;"), true);
         },
         "Close"},
    };
    gt::set_unresponsive_offer_delay(200ms);
    const std::string page = server_.url("/page/asks");
    run_program([&](AppHandle& app) {
        go_to(app, page);
        ASSERT_EQ(js(app, "document.body.insertAdjacentHTML('beforeend', '<textarea id=\"edit\"></textarea>');"
                          "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
                          "return true;"),
                  true);
        // The engine asks before leaving only a page the user has done something in.
        write(app, "draft");
        const auto view = gt::web_view_allocation(app, "main");
        auto window = gt::x11_window(app, "main");
        ASSERT_TRUE(window);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.ask(app);
            ASSERT_TRUE(gt::wait_until([&] { return gt::page_question(app, "main").has_value(); })) << "no question";
            // The user takes a while, moving the pointer over the page and going from button to
            // button of the question.
            bool offered = false;
            for (int i = 0; i < 16 && !offered; ++i) {
                if (i % 2) {
                    press("Tab");
                } else {
                    ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", std::to_string(*window),
                                      std::to_string(100 + 20 * (i % 5)), std::to_string(300 + 10 * (i % 3))}));
                }
                offered = gt::wait_until([&] { return gt::unresponsive_offer_shown(app, "main") == true; }, 500ms);
            }
            EXPECT_FALSE(offered) << "the offer came while the page asked";
            EXPECT_FALSE(gt::wait_until([&] {
                const auto now = gt::web_view_allocation(app, "main");
                return now->y != view->y || now->height != view->height;
            }, 1s)) << "the page moved";
            ASSERT_TRUE(gt::answer_page_question(app, "main", c.answer)) << Json(*gt::page_question(app, "main"));
            ASSERT_TRUE(gt::wait_until([&] { return !gt::page_question(app, "main").has_value(); }));
            EXPECT_EQ(js(app, "return window.marked === true;"), true) << "the page was left";
            EXPECT_EQ(gt::unresponsive_offer_shown(app, "main"), false);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Zoom.

TEST_F(BrowserTest, ZoomHoldsForEveryPageAndIsKeptAcrossARestart) {
    const std::string first = server_.url("/page/first");
    const std::string second = server_.url("/page/second");
    run_program([&](AppHandle& app) {
        go_to(app, first);
        press("ctrl+plus");
        press("ctrl+plus");
        // Two steps from the default: 1.0, 1.1, 1.2. The tolerance takes up the rounding of sums
        // of 0.1.
        ASSERT_TRUE(gt::wait_until([&] { return std::fabs(*gt::zoom_level(app, "main") - 1.2) < 0.001; }));
        // Ctrl and the wheel: one notch down is one step out.
        ASSERT_TRUE(tool({"xdotool", "keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
        ASSERT_TRUE(gt::wait_until([&] { return std::fabs(*gt::zoom_level(app, "main") - 1.1) < 0.001; }));
        // Button 4 is the wheel turned up and button 5 down. Holding Ctrl, turning and letting go
        // are one command, so that the notch falls while Ctrl is down.
        ASSERT_TRUE(tool({"xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"}));
        ASSERT_TRUE(gt::wait_until([&] { return std::fabs(*gt::zoom_level(app, "main") - 1.2) < 0.001; }));
        go_to(app, second);
        // Read without a wait: the new page must have the zoom by the time it is shown.
        EXPECT_NEAR(*gt::zoom_level(app, "main"), 1.2, 0.001);
    });
    std::ifstream file(zoom_file());
    // Exceptions are off, so a missing or broken file fails the comparison instead of throwing.
    // The comparison is exact: adding 0.1 twice to 1.0 in doubles gives 1.2000000000000002, which
    // would not equal the 1.2 expected here.
    EXPECT_EQ(Json::parse(file, nullptr, false), (Json{{"main", 1.2}}));

    run_program([&](AppHandle& app) {
        EXPECT_NEAR(*gt::zoom_level(app, "main"), 1.2, 0.001);
        // The page sees it: its layout width is the view's width over the zoom.
        const auto view = gt::web_view_allocation(app, "main");
        const Json width = js(app, "return innerWidth;");
        ASSERT_TRUE(width.is_number()) << width;
        // A view 1000 wide at zoom 1.2 has a layout width of about 833, and 833 times 1.2 is
        // 999.6. innerWidth is a whole number, so the product can be off by about a pixel; 2.0
        // leaves room for that.
        EXPECT_NEAR(width.get<double>() * 1.2, view->width, 2.0);
        press("ctrl+0");
        ASSERT_TRUE(gt::wait_until([&] { return std::fabs(*gt::zoom_level(app, "main") - 1.0) < 0.001; }));
    });
    std::ifstream after(zoom_file());
    // The default zoom is not stored as 1.0: resetting takes the window's entry out and leaves an
    // empty object.
    EXPECT_EQ(Json::parse(after, nullptr, false), Json::object());
}

TEST_F(BrowserTest, ABrokenZoomFileIsTheDefaultZoomAndIsReplacedWhole) {
    struct Broken {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    // Most of the contents name 1.5 or 40, so a value that was taken over would show as something
    // other than 1.0. The oversized one is valid JSON with a zoom in range, padded with 64 KiB of
    // spaces, so its size alone is the reason to refuse it.
    const Broken cases[] = {
        {"not JSON", [](const auto& path) { std::ofstream(path) << "{\"main\": 1.5"; }},
        {"out of range", [](const auto& path) { std::ofstream(path) << "{\"main\": 40}"; }},
        {"not a number", [](const auto& path) { std::ofstream(path) << "{\"main\": \"1.5\"}"; }},
        {"too large", [](const auto& path) { std::ofstream(path) << "{\"main\": 1.5" << std::string(64 * 1024, ' ') << "}"; }},
        {"a folder", [](const auto& path) { std::filesystem::create_directory(path); }},
    };
    for (const Broken& broken : cases) {
        SCOPED_TRACE(broken.name);
        std::error_code error;
        // The case before may have left a file or a folder, and remove_all() takes either. The
        // error code keeps a failed removal from throwing.
        std::filesystem::remove_all(zoom_file(), error);
        broken.make(zoom_file());
        run_program([&](AppHandle& app) {
            EXPECT_EQ(gt::zoom_level(app, "main"), 1.0);
            press("ctrl+minus");
            EXPECT_TRUE(gt::wait_until([&] { return std::fabs(*gt::zoom_level(app, "main") - 0.9) < 0.001; }));
        });
        // Where the folder is still in the way there is no file to read, and the zoom in the
        // window is the whole check for that case.
        if (!std::filesystem::is_directory(zoom_file())) {
            std::ifstream file(zoom_file());
            EXPECT_EQ(Json::parse(file, nullptr, false), (Json{{"main", 0.9}}));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Find.

TEST_F(BrowserTest, FindBarCountsMatchesSaysNoMatchesAndEscapeClosesIt) {
    const std::string page = server_.url("/page/find");
    run_program([&](AppHandle& app) {
        go_to(app, page);
        // The text is put in by script, so the number of matches and the paragraph of each are
        // known here.
        ASSERT_EQ(js(app, "document.body.innerHTML = '<p>Apple pie</p><p>apple tart</p><p>APPLE crumble</p>"
                          "<p>pineapple</p><p>pear</p>'; return true;"),
                  true);
        auto bar = [&] { return *gt::find_bar(app, "main"); };
        press("ctrl+f");
        ASSERT_TRUE(gt::wait_until([&] { return bar().shown && bar().entry_focused; }));
        ASSERT_TRUE(tool({"xdotool", "type", "--delay", "20", "apple"}));
        // Case-insensitive, and inside words.
        EXPECT_TRUE(gt::wait_until([&] { return bar().count == "4 matches"; })) << bar().text << ": " << bar().count;
        // Enter and F3 move on through the matches, Shift+Enter and Shift+F3 back, wrapping round;
        // the page selects the match it shows (which paragraph holds it).
        auto shown = [&] {
            return js(app, "const n = getSelection().anchorNode;"
                           "return n ? [...document.body.children].indexOf(n.parentElement) : -1;", 2s);
        };
        ASSERT_TRUE(gt::wait_until([&] { return shown() == 0; })) << shown();
        // Starting at paragraph 0, the steps on give 1, 2, 3 and then 0 by wrapping; the steps
        // back give 3 by wrapping and then 2. Enter and F3 alternate, so both must move the same
        // position.
        const std::pair<const char*, int> steps[] = {
            {"Return", 1}, {"F3", 2}, {"Return", 3}, {"F3", 0}, {"shift+F3", 3}, {"shift+Return", 2},
        };
        for (const auto& [keys, paragraph] : steps) {
            press(keys);
            EXPECT_TRUE(gt::wait_until([&] { return shown() == paragraph; })) << keys << ": " << shown();
        }

        // Typed after what the entry already holds, which makes it "applesauce".
        ASSERT_TRUE(tool({"xdotool", "type", "--delay", "20", "sauce"}));
        EXPECT_TRUE(gt::wait_until([&] { return bar().count == "No matches"; })) << bar().count;
        // Selects the entry's text, so that "pear" replaces it instead of being added to it.
        press("ctrl+a");
        ASSERT_TRUE(tool({"xdotool", "type", "--delay", "20", "pear"}));
        EXPECT_TRUE(gt::wait_until([&] { return bar().count == "1 match"; })) << bar().count;

        press("Escape");
        EXPECT_TRUE(gt::wait_until([&] { return !bar().shown && bar().count.empty(); }));
        // The focus is the page's again: its keys reach it.
        EXPECT_TRUE(gt::wait_until([&] { return !bar().entry_focused; }));
        ASSERT_EQ(js(app, "window.typed = ''; addEventListener('keydown', e => window.typed += e.key); return true;"),
                  true);
        press("x");
        // Exactly "x": an Escape that reached the page late, or a key kept by the find bar, would
        // give another text.
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return window.typed;", 2s) == "x"; }));
    });
}

// ---------------------------------------------------------------------------------------------
// Printing.

// A print button of the page's, at the page's top left.
constexpr const char* add_print_button = R"js(
    const button = document.createElement('button');
    button.id = 'print';
    button.textContent = 'Print';
    button.style = 'position: absolute; left: 400px; top: 300px; width: 100px; height: 40px';
    button.onclick = () => { print(); window.printed = (window.printed || 0) + 1; };
    document.body.append(button);
    return true;)js";

TEST_F(BrowserTest, CtrlPAndThePagesPrintOpenThePrintDialog) {
    const std::string page = server_.url("/page/print");
    // The desktop names a Downloads folder of its own.
    const std::filesystem::path downloads = home_.path() / "Saved files";
    std::filesystem::create_directories(downloads);
    std::ofstream(home_.config() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    run_program([&](AppHandle& app) {
        go_to(app, page);
        gt::cancel_print_dialogs();
        press("ctrl+p");
        EXPECT_TRUE(gt::wait_until([&] { return gt::print_dialogs_seen().size() == 1; })) << "no dialog for Ctrl+P";
        // The page's print() on the user's click, once the seconds after the Cancel have passed.
        ASSERT_EQ(js(app, add_print_button), true);
        gt::run_for(3500ms);
        click(app, "#print", 1);
        EXPECT_TRUE(gt::wait_until([&] { return gt::print_dialogs_seen().size() == 2; })) << "no dialog for print()";
        EXPECT_EQ(js(app, "return window.printed;"), 1) << "print() did not return";
        EXPECT_EQ(gt::print_dialogs_seen(), (std::vector<std::string>{"Tovenmark", "Tovenmark"}));
        // Print to File writes into the Downloads folder, not the program's current folder.
        EXPECT_EQ(gt::print_dialog_file_folders(), std::vector<std::string>(2, downloads.string()));
        // The window is still the user's: its keys work.
        press("ctrl+plus");
        EXPECT_TRUE(gt::wait_until([&] { return gt::zoom_level(app, "main") > 1.0; }));
    });
}

// The print dialog is modal: a page, or a frame of any site inside it, that asks for it without
// the user, or again right after the user's Cancel, would keep the window from its user.
TEST_F(BrowserTest, APageOpensThePrintDialogOnlyOnTheUsersClickAndNotAgainRightAfterACancel) {
    // An outside site's frame (127.0.0.2 is no loopback name for the program) that asks to print
    // every 200 ms from its load on.
    TestServer outside({"--host", "127.0.0.2"});
    ASSERT_TRUE(outside.ok()) << outside.error();
    const std::string frame = "http://127.0.0.2:" + std::to_string(outside.port()) +
                              "/framed/printer?js=" + query_value("setInterval(() => print(), 200);");
    const std::string page = server_.url("/frame?src=" + query_value(frame));
    run_program([&](AppHandle& app) {
        gt::cancel_print_dialogs();
        go_to(app, page);
        ASSERT_TRUE(gt::wait_until([&] { return js(app, "return window.frameMessages.length;") == 1; }));
        gt::run_for(1500ms);
        EXPECT_EQ(gt::print_dialogs_seen().size(), 0u) << "a dialog without the user's click";

        // The user's click on the page's print button: one dialog, and none for what asks in the
        // seconds after its Cancel.
        ASSERT_EQ(js(app, add_print_button), true);
        click(app, "#print", 1);
        EXPECT_TRUE(gt::wait_until([&] { return gt::print_dialogs_seen().size() == 1; })) << "no dialog for the click";
        gt::run_for(2000ms);
        EXPECT_EQ(gt::print_dialogs_seen().size(), 1u) << "dialogs again after the Cancel";
        // The print key is the user's own.
        press("ctrl+p");
        EXPECT_TRUE(gt::wait_until([&] { return gt::print_dialogs_seen().size() == 2; })) << "no dialog for Ctrl+P";
    });
}

// ---------------------------------------------------------------------------------------------
// Context menu and spelling.

bool has_action(const std::vector<gt::MenuEntry>& menu, std::string_view action) {
    return std::ranges::any_of(menu, [&](const gt::MenuEntry& entry) { return entry.action == action; });
}

TEST_F(BrowserTest, ALinksContextMenuOpensItInTheBrowserAndOpensNoWindow) {
    // Carries a query of its own, so it has to be encoded to travel as one value inside the test
    // page's address.
    const std::string outside = "https://www.example.com/invoice?id=7";
    const std::string page = server_.url("/link?href=" + query_value(outside));
    run_program([&](AppHandle& app) {
        go_to(app, page);
        // Recording must be on before the click, or the menu it opens is not in the list.
        ASSERT_TRUE(gt::record_context_menus(app, "main"));
        click(app, "#link", 3);
        ASSERT_TRUE(gt::wait_until([&] { return gt::recorded_context_menus().size() == 1; })) << "no context menu";
        const auto menu = gt::recorded_context_menus().back();
        // Gathers the whole menu into one text for the failure messages.
        const std::string entries = [&] {
            std::string text;
            for (const auto& entry : menu) text += entry.action + " " + entry.label + "; ";
            return text;
        }();
        // Action and label must both match, and a count of one also rules out the entry being
        // there twice.
        EXPECT_TRUE(std::ranges::count(menu, gt::MenuEntry{"custom", "Open Link in Browser"}) == 1) << entries;
        EXPECT_TRUE(std::ranges::count(menu, gt::MenuEntry{"copy-link-to-clipboard", "Copy Link Address"}) == 1)
            << entries;
        EXPECT_TRUE(has_action(menu, "download-link-to-disk")) << entries;
        for (const char* gone : {"open-link-in-new-window", "open-image-in-new-window", "open-frame-in-new-window",
                                 "inspect-element"}) {
            EXPECT_FALSE(has_action(menu, gone)) << gone << " in " << entries;
        }
        // Taking entries off the end can leave the line that divided them from the rest as the
        // last one.
        EXPECT_NE(menu.back().action, "separator") << entries;

        ASSERT_TRUE(gt::activate_recorded_entry("Open Link in Browser"));
        EXPECT_TRUE(gt::wait_until([&] { return opened().size() == 1; }));
        // The address arrives whole, with its query, and the window itself has stayed on its page.
        EXPECT_EQ(opened(), std::vector<std::string>{outside});
        EXPECT_EQ(current(app), page);

        // With the developer-extras setting, the inspector is there.
        ASSERT_TRUE(gt::set_developer_extras(app, "main", true));
        click(app, "#link", 3);
        ASSERT_TRUE(gt::wait_until([&] { return gt::recorded_context_menus().size() == 2; }));
        EXPECT_TRUE(has_action(gt::recorded_context_menus().back(), "inspect-element"));
        // Neither the link nor the two menus has left a second window behind.
        EXPECT_EQ(gt::toplevel_window_count(), 1);
    });
}

TEST_F(BrowserTest, TextFieldsAreSpellCheckedInTheLocalesLanguages) {
    const std::string page = server_.url("/page/spelling");
    run_program([&](AppHandle& app) {
        // The dictionaries wait for someone who writes: not loaded with the web app's pages, nor
        // when a page focuses a field of its own accord, nor for a field that isn't checked.
        go_to(app, page);
        ASSERT_EQ(js(app, "document.body.innerHTML = '<input id=\"early\"> <input id=\"mail\" type=\"email\">"
                          "<br><textarea id=\"text\" rows=\"4\" cols=\"40\"></textarea>';"
                          "document.getElementById('early').focus(); return true;"),
                  true);
        auto window = gt::x11_window(app, "main");
        ASSERT_TRUE(window);
        const auto click_at = [&](const char* id) {
            const Json box = js(app, std::string("const r = document.getElementById('") + id +
                                         "').getBoundingClientRect();"
                                         "return [Math.round(r.left + 20), Math.round(r.top + 10)];");
            return box.is_array() && tool({"xdotool", "mousemove", "--window", std::to_string(*window),
                                           std::to_string(box[0].get<int>()), std::to_string(box[1].get<int>()),
                                           "click", "1"});
        };
        ASSERT_TRUE(click_at("mail"));
        ASSERT_TRUE(gt::wait_until([&] { return js(app, "return document.activeElement.id;") == "mail"; }));
        // Longer than the web app's first page takes to settle.
        gt::run_for(2s);
        EXPECT_EQ(gt::spell_checking_languages(app), std::vector<std::string>{}) << "loaded before anyone wrote";

        // The user goes into a checked field: the locale's languages with a dictionary installed
        // (the test's environment names "xx_XX", which has none, and "en_US").
        ASSERT_TRUE(click_at("text"));
        EXPECT_TRUE(gt::wait_until([&] { return !gt::spell_checking_languages(app).empty(); }));
        EXPECT_EQ(gt::spell_checking_languages(app), std::vector<std::string>{"en_US"});

        ASSERT_TRUE(tool({"xdotool", "type", "--delay", "20", "recieve "}));
        ASSERT_TRUE(gt::record_context_menus(app, "main"));
        const Json box = js(app, "const r = document.getElementById('text').getBoundingClientRect();"
                                 "return [Math.round(r.left + 20), Math.round(r.top + 10)];");
        ASSERT_TRUE(box.is_array()) << box;
        // The word is checked once it is typed; a menu opened before that has no suggestions.
        std::string entries;
        const bool suggests = gt::wait_until([&] {
            // A click before the word was marked leaves the caret in it, where a later click finds
            // no misspelling to select: the caret goes back to the end first.
            gt::run_for(500ms);
            (void)js(app, "const t = document.getElementById('text'); t.setSelectionRange(t.value.length, "
                          "t.value.length); return true;");
            const auto before = gt::recorded_context_menus().size();
            if (!tool({"xdotool", "mousemove", "--window", std::to_string(*window), std::to_string(box[0].get<int>()),
                       std::to_string(box[1].get<int>()), "click", "3"}) ||
                !gt::wait_until([&] { return gt::recorded_context_menus().size() > before; }, 10s)) {
                return false;
            }
            const auto menu = gt::recorded_context_menus().back();
            entries.clear();
            for (const auto& entry : menu) entries += entry.action + " " + entry.label + "; ";
            return std::ranges::any_of(menu, [](const gt::MenuEntry& entry) {
                return entry.action == "spelling-guess" && entry.label == "receive";
            });
        }, 20s);
        EXPECT_TRUE(suggests) << entries;
    });
}

// ---------------------------------------------------------------------------------------------
// The application's quit action.

TEST_F(BrowserTest, TheQuitActionOverTheBusEndsTheProgramWithExitCode0) {
    auto code = run_program([&](AppHandle&) {
        // Stays open until the wait below is over. The call has no callback, so nothing here reads
        // its reply; the result shows in exit_requested_. The two null arguments in its tuple make
        // empty arrays: the action has no parameter, and there is no platform data.
        auto desktop = dbus_test::private_session_connection();
        ASSERT_TRUE(desktop);
        // What the desktop's "Quit" of the application sends.
        g_dbus_connection_call(desktop.get(), app_id, "/io/tovenmark/desktop", "org.gtk.Actions", "Activate",
                               g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               30000, nullptr, nullptr, nullptr);
        // Needed beside the exit code, which would be 0 from run_program() even if the call had
        // done nothing.
        EXPECT_TRUE(gt::wait_until([&] { return exit_requested_.has_value(); })) << "app.quit did not quit";
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
