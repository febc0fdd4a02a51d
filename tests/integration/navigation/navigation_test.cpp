// The navigation policy and the desktop sign-in of the main window, in the real web view: the
// program's own services, commands and set-up hook run against loopback stand-ins of the server
// and of its API host, and a recording URL handler stands in for the browser.
//
// Loopback rule: with the server on a loopback name, every loopback name (localhost, 127.0.0.1)
// on any port is its API host, while 127.0.0.2 is no loopback name, so one machine plays the
// server, its API host and an outside site.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <shell/app.h>

#include "page_script.h"
#include "program/run.h"
#include "test_home.h"
#include "test_server.h"
#include "testing_access.h"

namespace {

namespace gt = shell::gtk::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using shell::AppHandle;
using tovenmark::testing::TestServer;

using tovenmark::testing::query_value;

// A stand-in on one address of this machine, reached under the name `name`.
struct Standin {
    Standin(std::string address, std::string name, std::vector<std::string> arguments = {})
        : address(address), name(std::move(name)), server([&] {
              arguments.insert(arguments.begin(), {"--host", address});
              return arguments;
          }()) {}

    std::string origin() const { return "http://" + name + ":" + std::to_string(server.port()); }
    std::string url(std::string_view path) const { return origin() + std::string(path); }

    // One GET on a connection of its own; the body, or nothing when there is no answer.
    std::optional<std::string> get(const std::string& path) const {
        return tovenmark::testing::get_body(address, server.port(), path);
    }

    // The paths (with query) the stand-in served, in order.
    std::vector<std::string> requests() const {
        auto body = get("/requests");
        if (!body) return {"<no answer from the stand-in>"};
        return Json::parse(*body).get<std::vector<std::string>>();
    }

    // How often the stand-in served exactly this path.
    int served(std::string_view path) const {
        return static_cast<int>(std::ranges::count(requests(), path));
    }

    std::string address;
    std::string name;
    TestServer server;
};

// A fresh HOME with its XDG folders, a recording URL handler made the desktop's default for the
// schemes the opener is given, and the program run with body on its main loop.
class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_);
        // The browser's stand-in. It also takes the addresses that must never be handed over
        // (script, inline data, a local text file), so that handing one over would show.
        recording_ = home_.record_opened_addresses({
            "x-scheme-handler/http", "x-scheme-handler/https",      "x-scheme-handler/mailto",
            "x-scheme-handler/data", "x-scheme-handler/javascript", "x-scheme-handler/fakescheme", "text/plain",
        });
    }

    // A stand-in on `address` under `name` (see Standin), for as long as the test runs.
    Standin& standin(std::string address, std::string name, std::vector<std::string> arguments = {}) {
        return standins_.emplace_back(std::move(address), std::move(name), std::move(arguments));
    }

    // Runs the program with `server` as the custom server, once every stand-in of the test has
    // started; once the window shows the server's page, runs the body, then ends the program.
    void run_program(const Standin& server, std::function<void(AppHandle&)> body) {
        for (const Standin& each : standins_) ASSERT_TRUE(each.server.ok()) << each.name << ": " << each.server.error();
        EXPECT_EQ(tovenmark::testing::run_on_server_page(home_, server.origin(), std::move(body)), 0);
    }

    // The settings file as it is now.
    std::string settings_text() const {
        std::ifstream in(home_.config() / "io.tovenmark.desktop" / "settings.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::string current(const AppHandle& app) { return tovenmark::testing::window_address(app); }

    static Json js(const AppHandle& app, std::string_view body, std::chrono::milliseconds limit = 30s) {
        return tovenmark::testing::page_answer(app, body, "main", limit);
    }

    static bool showing(const AppHandle& app, const std::string& address) {
        return tovenmark::testing::main_window_shows(app, address);
    }

    // Loads the address in the window as the page would, and waits until it shows. The page is
    // then marked, so that a later check tells whether the window ever left this document.
    static void go_to(const AppHandle& app, const std::string& address) {
        ASSERT_EQ(js(app, "location.href = " + Json(address).dump() + "; return true;"), true);
        ASSERT_TRUE(gt::wait_until([&] { return showing(app, address) && js(app, "return !window.marked;") == true; }))
            << "the window never showed " << address << "; it shows " << current(app);
        ASSERT_EQ(js(app, "window.marked = true; return true;"), true);
    }

    // The same document as go_to() left, at the same address.
    static void expect_unchanged(const AppHandle& app, const std::string& address) {
        EXPECT_EQ(current(app), address);
        EXPECT_EQ(js(app, "return window.marked === true;"), true) << "the window left its page";
        EXPECT_EQ(gt::toplevel_window_count(), 1);
    }

    // A real click of the user (through the display server, as WebKit's gesture flag needs) in
    // the middle of the element the selector finds in the window's page.
    static void click(const AppHandle& app, const std::string& selector) {
        const Json place = js(app, "const e = document.querySelector(" + Json(selector).dump() +
                                       "); e.scrollIntoView(); const r = e.getBoundingClientRect();"
                                       "return [r.left + r.width / 2, r.top + r.height / 2];");
        ASSERT_TRUE(place.is_array()) << selector << ": " << place;
        ASSERT_TRUE(gt::click(app, "main", place[0].get<double>(), place[1].get<double>()));
    }

    // Runs the script (`target` holds the address) in the page, without a click of the user.
    static void run_in_page(const AppHandle& app, const std::string& script, const std::string& target) {
        ASSERT_EQ(js(app, "const target = " + Json(target).dump() + ";" + script + " return true;"), true);
    }

    // Runs the script (`target` holds the address) in the page's own click handler, on a real
    // click of the user.
    static void on_real_click(const AppHandle& app, const std::string& script, const std::string& target = "") {
        ASSERT_EQ(js(app, "const b = document.createElement('button'); b.id = 'clicker'; b.textContent = 'x';"
                          "b.style = 'position:fixed;left:0;top:0;width:40px;height:40px;z-index:2147483647';"
                          "b.onclick = () => { b.remove(); const target = " +
                              Json(target).dump() + "; " + script +
                              " }; document.body.appendChild(b); return true;"),
                  true);
        click(app, "#clicker");
    }

    // Everything the opener handed to the system, in order.
    std::vector<std::string> recorded() const {
        std::ifstream in(recording_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static bool is_marker(const std::string& address) { return address.starts_with("mailto:marker-"); }

    // What the opener handed to the system besides the markers below, in order.
    std::vector<std::string> opened() const {
        auto lines = recorded();
        std::erase_if(lines, is_marker);
        return lines;
    }

    bool wait_until_opened(std::size_t count) const {
        return gt::wait_until([&] { return opened().size() >= count; });
    }

    // Hands a marker address to the system through the page and waits until it arrives: by then
    // what the page did before has reached the recorder, if it was going to. Answers what was
    // handed over besides the markers.
    std::vector<std::string> opened_before_marker(const AppHandle& app) {
        const std::string marker = "mailto:marker-" + std::to_string(++markers_) + "@example.com";
        on_real_click(app, "location.href = target;", marker);
        EXPECT_TRUE(gt::wait_until([&] { return std::ranges::count(recorded(), marker) == 1; }))
            << "the marker never reached the recorder; it has " << Json(recorded()) << "; the window shows "
            << current(app);
        gt::run_for(300ms);
        return opened();
    }

    // Once the opener has handed as many addresses to the system as `expected` holds: they are
    // `expected`, in order (the markers aside), and the window still shows the document that
    // go_to() left at `page`.
    void expect_opened(const AppHandle& app, const std::vector<std::string>& expected, const std::string& page) {
        EXPECT_TRUE(wait_until_opened(expected.size()))
            << "the system was handed " << Json(opened()) << ", not " << Json(expected);
        EXPECT_EQ(opened_before_marker(app), expected);
        expect_unchanged(app, page);
    }

    tovenmark::testing::TestHome home_{"navigation-test"};
    std::filesystem::path recording_;
    int markers_ = 0;
    // After the home, so that they end before it.
    std::deque<Standin> standins_;
};

// The ways in which a page asks for an address; the script's `target` holds it.
struct Way {
    const char* name;
    const char* script;
};

const Way new_window_ways[] = {
    {"window-open", "window.open(target);"},
    {"blank-link",
     "const a = document.createElement('a'); a.href = target; a.target = '_blank';"
     "document.body.appendChild(a); a.click(); a.remove();"},
};

const Way ways[] = {
    {"link", "const a = document.createElement('a'); a.href = target; document.body.appendChild(a); a.click(); a.remove();"},
    {"location", "location.href = target;"},
    new_window_ways[0],
    new_window_ways[1],
};

// ---------------------------------------------------------------------------------------------
// Outside addresses go to the system; the window stays on its page.

using NavigationPolicyTest = NavigationTest;

TEST_F(NavigationPolicyTest, AnOutsideLinkIsHandedToTheSystemAndTheWindowStays) {
    Standin& server = standin("127.0.0.1", "127.0.0.1");
    run_program(server, [&](AppHandle& app) {
        const std::string outside = "https://www.example.com/";
        const std::string page = server.url("/link?href=" + query_value(outside));
        go_to(app, page);
        click(app, "#link");
        expect_opened(app, std::vector<std::string>{outside}, page);
    });
}

TEST_F(NavigationPolicyTest, AnOutsideAddressThatCantBeReachedStillGoesToTheSystem) {
    Standin& server = standin("127.0.0.1", "127.0.0.1");
    run_program(server, [&](AppHandle& app) {
        // Nothing listens there (a port no browser refuses by itself): the load fails before any
        // response could be judged.
        const std::string outside = "http://127.0.0.2:39217/unreachable";
        const std::string page = server.url("/page/start");
        go_to(app, page);
        on_real_click(app, "location.href = target;", outside);
        expect_opened(app, std::vector<std::string>{outside}, page);
    });
}

// ---------------------------------------------------------------------------------------------
// Addresses of local files, inline data and script are refused: nothing is handed over and the
// window keeps its page.

const char* const refused_addresses[] = {
    "javascript:void(0)",
    "data:text/html,<title>data</title>",
    "file:///etc/hostname",
};

TEST_F(NavigationPolicyTest, ScriptDataAndFileAddressesAreRefused) {
    Standin& server = standin("127.0.0.1", "127.0.0.1");
    run_program(server, [&](AppHandle& app) {
        int case_number = 0;
        for (const char* address : refused_addresses) {
            for (const Way& way : ways) {
                SCOPED_TRACE(std::string(way.name) + " to " + address);
                const std::string name = "case-" + std::to_string(++case_number);
                const std::string page = server.url("/page/" + name);
                go_to(app, page);
                const auto before = opened().size();
                run_in_page(app, way.script, address);
                const auto after = opened_before_marker(app);
                EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
                          std::vector<std::string>{});
                expect_unchanged(app, page);
                EXPECT_EQ(js(app, "return document.title;"), name);
            }
        }
    });
}

// ---------------------------------------------------------------------------------------------
// A page's request for a new window never opens one: a server page loads in the main window,
// an outside page goes to the system.

using NavigationNewWindowTest = NavigationTest;

TEST_F(NavigationNewWindowTest, AServerPageLoadsInTheMainWindow) {
    Standin& server = standin("127.0.0.1", "127.0.0.1");
    run_program(server, [&](AppHandle& app) {
        for (const Way& request : new_window_ways) {
            SCOPED_TRACE(request.name);
            go_to(app, server.url("/page/home"));
            const std::string wanted = server.url(std::string("/page/") + request.name);
            run_in_page(app, request.script, wanted);
            EXPECT_TRUE(gt::wait_until([&] { return showing(app, wanted); })) << current(app);
            EXPECT_EQ(js(app, "return document.title;"), request.name);
            EXPECT_EQ(gt::toplevel_window_count(), 1);
            EXPECT_EQ(opened_before_marker(app), std::vector<std::string>{});
            EXPECT_EQ(gt::toplevel_window_count(), 1);
        }
    });
}

TEST_F(NavigationNewWindowTest, AnOutsidePageGoesToTheSystem) {
    Standin& server = standin("127.0.0.1", "127.0.0.1");
    run_program(server, [&](AppHandle& app) {
        const std::string page = server.url("/page/home");
        go_to(app, page);
        std::vector<std::string> expected;
        for (const Way& request : new_window_ways) {
            SCOPED_TRACE(request.name);
            const std::string wanted = std::string("https://www.example.com/") + request.name;
            on_real_click(app, request.script, wanted);
            expected.push_back(wanted);
            expect_opened(app, expected, page);
        }
    });
}

// A page's request for a new window that loads in the main window is the page's own navigation:
// it carries the page's Referer under the page's referrer policy and goes out as a same-origin
// request, however the window was asked for (with its address, or blank and given its address
// once the server has answered).
struct RefererCase {
    const char* name;
    const char* policy;  // the page's referrer policy, "" for the default one
    bool blank_first;
};

const RefererCase referer_cases[] = {
    {"window-open", "", false},
    {"window-open-origin-policy", "origin", false},
    {"blank-then-location", "", true},
    {"blank-then-location-origin-policy", "origin", true},
};

// Opens a blank window in the page's click handler; once the server has answered a call, the
// window is sent to `target`. What the page got is kept in window.opened.
std::string blank_then_location_from(std::string_view opened_with) {
    return "window.w = window.open('" + std::string(opened_with) +
           "'); window.opened = {got: w !== null, opener: !!w && w.opener === window,"
           " blank: !!w && w.location.href === 'about:blank'};"
           "fetch('/late?ms=300').then(() => { w.location = target; });";
}
const std::string blank_then_location = blank_then_location_from("");

TEST_F(NavigationNewWindowTest, AServerPageCarriesTheReferrerOfThePageThatAskedForIt) {
    Standin& server = standin("127.0.0.1", "127.0.0.1");
    run_program(server, [&](AppHandle& app) {
        gt::watch_shown_toplevels();
        for (const RefererCase& row : referer_cases) {
            SCOPED_TRACE(row.name);
            const std::string page = server.url(std::string("/page/opener-") + row.name);
            go_to(app, page);
            if (*row.policy) {
                ASSERT_EQ(js(app, std::string("const m = document.createElement('meta'); m.name = 'referrer';"
                                              "m.content = '") + row.policy + "'; document.head.append(m); return true;"),
                          true);
            }
            const std::string path = std::string("/page/") + row.name;
            const std::string wanted = server.url(path);
            if (row.blank_first) {
                on_real_click(app, blank_then_location, wanted);
            } else {
                run_in_page(app, "window.open(target);", wanted);
            }
            ASSERT_TRUE(gt::wait_until([&] { return showing(app, wanted); })) << current(app);
            EXPECT_EQ(js(app, "return document.title;"), row.name);
            const Json log = Json::parse(server.get("/request-referers").value_or("[]"));
            Json request;
            for (const Json& entry : log) {
                if (entry["path"] == path) request = entry;
            }
            EXPECT_EQ(request.value("referer", Json()), *row.policy ? server.origin() + "/" : page);
            EXPECT_EQ(request.value("site", Json()), "same-origin");
            EXPECT_EQ(gt::toplevels_shown_since_watched(), 0);
        }
        EXPECT_EQ(opened_before_marker(app), std::vector<std::string>{});
        EXPECT_EQ(gt::toplevels_shown_since_watched(), 0);
    });
}

// A blank window that the page gives its address once the server has answered: the page holds a
// window all along, its address lands where the policy says, and no second window ever shows.
struct BlankCase {
    const char* name;
    const char* opened_with;  // the address window.open is given
    enum class Lands { InTheWindow, WithTheSystem, Nowhere } lands;
};

TEST_F(NavigationNewWindowTest, ABlankWindowAddressedAfterAServerCallLandsByThePolicy) {
    Standin& server = standin("127.0.0.1", "127.0.0.1");
    using Lands = BlankCase::Lands;
    const BlankCase blank_cases[] = {
        {"server-page", "", Lands::InTheWindow},
        {"server-page-from-about-blank", "about:blank", Lands::InTheWindow},
        {"server-page-from-own-address", "#", Lands::InTheWindow},
        {"outside-page", "", Lands::WithTheSystem},
        {"inline-data", "", Lands::Nowhere},
        {"script", "", Lands::Nowhere},
    };
    // Addresses the policy refuses may never even reach it (the engine keeps a window off
    // inline data by itself): such a window is sent nowhere, and ends.
    gt::set_blank_window_lifetime(8s);
    run_program(server, [&](AppHandle& app) {
        gt::watch_shown_toplevels();
        std::vector<std::string> handed;
        for (const BlankCase& row : blank_cases) {
            SCOPED_TRACE(row.name);
            const std::string name = row.name;
            const std::string target = row.lands == Lands::InTheWindow ? server.url("/page/" + name)
                                       : name == "outside-page"        ? "https://www.example.com/" + name
                                       : name == "inline-data" ? "data:text/html,<title>" + name + "</title>"
                                                               : "javascript:document.title='" + name + "'";
            const std::string page = server.url("/page/before-" + name);
            go_to(app, page);
            on_real_click(app, blank_then_location_from(row.opened_with), target);
            ASSERT_TRUE(gt::wait_until([&] { return js(app, "return window.opened || null;") != nullptr; }));
            EXPECT_EQ(js(app, "return window.opened;"), (Json{{"got", true}, {"opener", true}, {"blank", true}}));
            switch (row.lands) {
                case Lands::InTheWindow:
                    EXPECT_TRUE(gt::wait_until([&] { return showing(app, target); })) << current(app);
                    EXPECT_EQ(js(app, "return document.title;"), name);
                    EXPECT_EQ(opened_before_marker(app), handed);
                    break;
                case Lands::WithTheSystem:
                    handed.push_back(target);
                    ASSERT_TRUE(gt::wait_until([&] { return js(app, "return w.closed;") == true; }));
                    expect_opened(app, handed, page);
                    break;
                case Lands::Nowhere:
                    ASSERT_TRUE(gt::wait_until([&] { return js(app, "return w.closed;") == true; }));
                    expect_opened(app, handed, page);
                    break;
            }
            EXPECT_TRUE(gt::wait_until([&] { return gt::blank_windows(app, "main") == 0; }));
            EXPECT_EQ(gt::toplevels_shown_since_watched(), 0);
        }
    });
    gt::set_blank_window_lifetime(std::nullopt);
}

// The blank window as a browser's: the page closes it, or one sent nowhere ends by itself, and
// the page sees it closed; its questions never wait on a user who can't see them, and what it
// prints goes to the window's print dialog; without the user's gesture a page gets none.
TEST_F(NavigationNewWindowTest, ABlankWindowClosesAsTheBrowsersWouldAndNeedsAGesture) {
    Standin& server = standin("127.0.0.1", "127.0.0.1");
    run_program(server, [&](AppHandle& app) {
        gt::watch_shown_toplevels();
        const std::string page = server.url("/page/blank-windows");
        go_to(app, page);
        const std::string open = "window.w = window.open(''); window.opened = {got: w !== null, opener: !!w && w.opener === window};";

        // Closed by the page (it would otherwise last far longer than the test waits).
        gt::set_blank_window_lifetime(10min);
        on_real_click(app, open);
        ASSERT_TRUE(gt::wait_until([&] { return js(app, "return window.opened || null;") != nullptr; }));
        EXPECT_EQ(js(app, "return window.opened;"), (Json{{"got", true}, {"opener", true}}));
        EXPECT_EQ(js(app, "return [w.closed, w.location.href];"), Json::array({false, "about:blank"}));
        EXPECT_EQ(gt::blank_windows(app, "main"), 1);
        // Its questions, which nobody would see, are answered at once.
        EXPECT_EQ(js(app, "w.alert('hidden'); return [w.confirm('hidden'), w.closed];", 10s), Json::array({false, false}));
        ASSERT_EQ(js(app, "w.close(); return true;"), true);
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return w.closed;") == true; }, 10s));
        EXPECT_TRUE(gt::wait_until([&] { return gt::blank_windows(app, "main") == 0; }, 10s));

        // Sent nowhere: it ends after a while.
        gt::set_blank_window_lifetime(1s);
        ASSERT_EQ(js(app, "window.opened = null; return true;"), true);
        on_real_click(app, open);
        ASSERT_TRUE(gt::wait_until([&] { return js(app, "return window.opened || null;") != nullptr; }));
        EXPECT_EQ(js(app, "return window.opened;"), (Json{{"got", true}, {"opener", true}}));
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return w.closed;") == true; }));
        EXPECT_TRUE(gt::wait_until([&] { return gt::blank_windows(app, "main") == 0; }));
        gt::set_blank_window_lifetime(std::nullopt);

        // Without a click.
        EXPECT_EQ(js(app, "return [window.open(''), window.open('about:blank')];"), Json::array({nullptr, nullptr}));
        EXPECT_EQ(gt::blank_windows(app, "main"), 0);
        expect_opened(app, {}, page);

        // A part of the page in a new window is that part in the window.
        on_real_click(app, "window.part = window.open('#part');");
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return [window.part, location.hash];") == Json::array({nullptr, "#part"}); }))
            << js(app, "return [window.part === undefined ? 'undefined' : window.part, location.hash];");
        EXPECT_EQ(gt::blank_windows(app, "main"), 0);
        ASSERT_EQ(js(app, "history.back(); return true;"), true);
        ASSERT_TRUE(gt::wait_until([&] { return js(app, "return location.hash;") == ""; }));
        expect_opened(app, {}, page);
        EXPECT_EQ(gt::toplevels_shown_since_watched(), 0);

        // What a page writes into a blank window to print it gets the window's print dialog.
        gt::cancel_print_dialogs();
        // (The engine holds a print() back until the window's first load has ended, which a
        // close() right after it would cut short.)
        on_real_click(app, "window.w = window.open(''); w.document.write('<p>to print</p>'); w.document.close(); w.print();");
        EXPECT_TRUE(gt::wait_until([&] { return gt::print_dialogs_seen().size() == 1; })) << "no print dialog";
        EXPECT_EQ(gt::print_dialogs_seen(), std::vector<std::string>{"Tovenmark"});
        ASSERT_EQ(js(app, "w.close(); return true;"), true);
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return w.closed;") == true; }, 10s));
    });
}

// ---------------------------------------------------------------------------------------------
// The desktop sign-in: a sign-in link on the API host asks the server whether it takes the
// sign-in in the browser.

// The sign-in address on the API-host stand-in, its path as the stand-in logs it, and the
// address the browser is sent to when the server takes the sign-in.
struct SignIn {
    explicit SignIn(const Standin& server, const Standin& api)
        : path("/accounts/google/login/?process=login"),
          url(api.url(path)),
          browser_address(server.url("/auth/desktop?to=http%3A%2F%2Flocalhost%3A" +
                                     std::to_string(api.server.port()) +
                                     "%2Faccounts%2Fgoogle%2Flogin%2F%3Fprocess%3Dlogin")),
          link_page(server.url("/link?href=" + query_value(url))) {}
    std::string path;
    std::string url;
    std::string browser_address;
    std::string link_page;
};

using NavigationSignInTest = NavigationTest;

TEST_F(NavigationSignInTest, ARedirectAnswerSendsTheBrowserToTheDesktopSignIn) {
    Standin& server = standin("127.0.0.1", "127.0.0.1", {"--auth-status", "302"});
    Standin& api = standin("127.0.0.1", "localhost");
    const SignIn sign_in(server, api);
    run_program(server, [&](AppHandle& app) {
        go_to(app, sign_in.link_page);
        click(app, "#link");
        expect_opened(app, std::vector<std::string>{sign_in.browser_address}, sign_in.link_page);
        EXPECT_EQ(server.served("/auth/desktop"), 1);

        // Two clicks in succession: two probes, two browser pages.
        click(app, "#link");
        click(app, "#link");
        expect_opened(app, std::vector<std::string>(3, sign_in.browser_address), sign_in.link_page);
        EXPECT_EQ(server.served("/auth/desktop"), 3);
        EXPECT_EQ(api.served(sign_in.path), 0) << "a link's sign-in page is never asked for";

        // The page's script moves to the sign-in address: the same, once its answer arrives.
        ASSERT_EQ(js(app, "location.href = " + Json(sign_in.url).dump() + "; return true;"), true);
        expect_opened(app, std::vector<std::string>(4, sign_in.browser_address), sign_in.link_page);
        EXPECT_EQ(server.served("/auth/desktop"), 4);
    });
}

// A frame of another site that keeps moving itself to the sign-in address without a click: the
// first move can't be told from the page's own and hands the browser the desktop sign-in; the
// later ones of the same page wait for their answer, which shows them as the frame's, so they
// stay in the frame and hand nothing over.
TEST_F(NavigationSignInTest, AFrameThatKeepsMovingToTheSignInHandsOverOnce) {
    Standin& server = standin("127.0.0.1", "127.0.0.1", {"--auth-status", "302"});
    Standin& api = standin("127.0.0.1", "localhost");
    Standin& outside = standin("127.0.0.2", "127.0.0.2");
    const SignIn sign_in(server, api);
    run_program(server, [&](AppHandle& app) {
        const std::string loop = "let n = 0; const go = () => { location.href = " + Json(sign_in.url).dump() +
                                 "; if (++n < 5) setTimeout(go, 300); }; go();";
        const std::string framed = outside.url("/framed/sign-in-loop?js=" + query_value(loop));
        const std::string page = server.url("/frame?src=" + query_value(framed));
        go_to(app, page);
        ASSERT_TRUE(wait_until_opened(1));
        gt::run_for(2s);
        expect_opened(app, std::vector<std::string>{sign_in.browser_address}, page);
        EXPECT_EQ(server.served("/auth/desktop"), 1);
    });
}

// The program ends while the server holds a probe open: its end waits neither for the answer nor
// for the probe's limit, and the probe keeps nothing of the application alive.
TEST_F(NavigationSignInTest, TheProgramEndsWhileAProbeHangs) {
    Standin& server = standin("127.0.0.1", "127.0.0.1", {"--auth-status", "0"});
    Standin& api = standin("127.0.0.1", "localhost");
    const SignIn sign_in(server, api);
    shell::WeakAppHandle ended;
    std::chrono::steady_clock::time_point ending;
    run_program(server, [&](AppHandle& app) {
        go_to(app, sign_in.link_page);
        click(app, "#link");
        ASSERT_TRUE(gt::wait_until([&] { return server.served("/auth/desktop") == 1; }));
        ended = app.weak();
        ending = std::chrono::steady_clock::now();
    });
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 3s) << "the end waited for the probe";
    EXPECT_FALSE(ended.lock()) << "the probe holds the application";
    EXPECT_EQ(api.served(sign_in.path), 0);
}

// Any other answer, or none within the probe's limit: the sign-in page loads in the window once.
class NavigationSignInFallbackTest : public NavigationTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NavigationSignInFallbackTest, TheSignInPageLoadsInTheWindowOnce) {
    Standin& server = standin("127.0.0.1", "127.0.0.1", {"--auth-status", GetParam()});
    Standin& api = standin("127.0.0.1", "localhost");
    const SignIn sign_in(server, api);
    run_program(server, [&](AppHandle& app) {
        go_to(app, sign_in.link_page);
        ASSERT_EQ(js(app, "document.getElementById('link').click(); return true;"), true);
        ASSERT_TRUE(gt::wait_until([&] { return showing(app, sign_in.url); }, 60s))
            << "the sign-in page never showed; the window shows " << current(app);
        ASSERT_EQ(js(app, "window.marked = true; return true;"), true);
        EXPECT_EQ(opened_before_marker(app), std::vector<std::string>{});
        EXPECT_EQ(api.served(sign_in.path), 1);
        EXPECT_EQ(server.served("/auth/desktop"), 1);

        // A reload of the sign-in page is a new sign-in; this time the server takes it.
        ASSERT_TRUE(server.get("/control/auth-status?status=302"));
        ASSERT_EQ(js(app, "location.reload(); return true;"), true);
        expect_opened(app, std::vector<std::string>{sign_in.browser_address}, sign_in.url);
        EXPECT_EQ(api.served(sign_in.path), 1);
        EXPECT_EQ(server.served("/auth/desktop"), 2);
    });
}

// 0: the stand-in accepts the probe and never answers it.
INSTANTIATE_TEST_SUITE_P(NavigationProbe, NavigationSignInFallbackTest, ::testing::Values("200", "404", "0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "0" ? std::string("NoAnswer")
                                                                   : std::string("Status") + info.param;
                         });

// ---------------------------------------------------------------------------------------------
// Frames are the page's own business: a frame of an outside site loads in place, while the same
// address at top level goes to the system.

using NavigationFrameTest = NavigationTest;

TEST_F(NavigationFrameTest, AnOutsideFrameLoadsInPlaceAndTheSameAddressAtTopLevelGoesToTheSystem) {
    Standin& server = standin("127.0.0.1", "localhost");
    Standin& outside = standin("127.0.0.2", "127.0.0.2");
    run_program(server, [&](AppHandle& app) {
        const std::string framed = outside.url("/framed/x");
        const std::string page = server.url("/frame?src=" + query_value(framed));
        go_to(app, page);
        ASSERT_TRUE(gt::wait_until([&] { return js(app, "return window.frameMessages.length;") == 1; }))
            << js(app, "return window.frameMessages;");
        EXPECT_EQ(js(app, "return window.frameMessages[0];"), (Json{{"loaded", "x"}, {"origin", outside.origin()}}));
        EXPECT_EQ(outside.served("/framed/x"), 1);
        expect_opened(app, {}, page);

        // The same address as the window's own next page.
        on_real_click(app, "location.href = target;", framed);
        expect_opened(app, std::vector<std::string>{framed}, page);
        EXPECT_EQ(js(app, "return window.frameMessages.length;"), 1);
    });
}

// What frames do by themselves: inline documents load in place, and nothing that a frame (or the
// page) does without the user's click reaches the system or moves the window: no scheme handler,
// no popup, no blank or blob window, no built-in origin under another platform's name (the
// policy looks at no port there, so any port of the loopback stand-in serves for port 80).
TEST_F(NavigationFrameTest, InlineDocumentsLoadInPlace) {
    Standin& server = standin("127.0.0.1", "localhost");
    run_program(server, [&](AppHandle& app) {
        // Documents the page frames itself, each of which tells the page it has loaded.
        struct Inline {
            const char* name;
            const char* frame;  // sets up the iframe `f`; `html` is the frame's document
        };
        const Inline inline_frames[] = {
            {"data", "f.src = 'data:text/html,' + encodeURIComponent(html);"},
            {"srcdoc", "f.srcdoc = html;"},
            {"blob", "f.src = URL.createObjectURL(new Blob([html], {type: 'text/html'}));"},
            {"blank", "f.src = 'about:blank'; f.onload = () => f.contentWindow.eval(\"parent.postMessage({loaded: 'blank'}, '*')\");"},
        };
        for (const Inline& frame : inline_frames) {
            SCOPED_TRACE(frame.name);
            const std::string page = server.url(std::string("/frame?src=about:blank&case=") + frame.name);
            go_to(app, page);
            ASSERT_EQ(js(app, std::string("window.frameMessages = []; const html = \"<script>parent.postMessage({loaded: '") +
                                  frame.name + "'}, '*')</\" + \"script>\"; const f = document.createElement('iframe');" +
                                  frame.frame + " document.body.appendChild(f); return true;"),
                      true);
            EXPECT_TRUE(gt::wait_until([&] { return js(app, "return window.frameMessages;") == Json::array({{{"loaded", frame.name}}}); }))
                << js(app, "return window.frameMessages;");
            expect_opened(app, {}, page);
        }
    });
}

TEST_F(NavigationFrameTest, NothingAFrameDoesWithoutAClickReachesTheSystemOrMovesTheWindow) {
    Standin& server = standin("127.0.0.1", "localhost");
    Standin& outside = standin("127.0.0.2", "127.0.0.2");
    run_program(server, [&](AppHandle& app) {
        const std::string settings = settings_text();
        // An outside frame's script, run when the frame has loaded.
        const std::string popup = outside.url("/page/popup");
        const std::string spoof = "URL.createObjectURL(new Blob(['<title>spoof</title>'], {type: 'text/html'}))";
        const std::string builtin_elsewhere = "http://app.localhost:" + std::to_string(server.server.port()) +
                                              "/invoke?command=set_server&args=" +
                                              query_value(R"({"server":"custom","customUrl":"https://evil.example"})");
        struct Hostile {
            const char* name;
            std::string script;
        };
        const Hostile hostile_frames[] = {
            {"mailto-frame", "const f = document.createElement('iframe'); f.src = 'mailto:frame@example.com'; document.body.appendChild(f);"},
            {"custom-scheme", "location.href = 'fakescheme://launch';"},
            {"popups", "for (let i = 0; i < 5; ++i) window.open(" + Json(popup).dump() + " + i);"},
            {"blob-window", "window.open(" + spoof + ");"},
            {"blank-window", "window.open('about:blank');"},
            {"builtin-elsewhere", "window.open(" + Json(builtin_elsewhere).dump() + ");"},
            {"top-builtin-elsewhere", "top.location = " + Json(builtin_elsewhere).dump() + ";"},
        };
        for (const Hostile& frame : hostile_frames) {
            SCOPED_TRACE(frame.name);
            const std::string framed = outside.url(std::string("/framed/") + frame.name + "?js=" + query_value(frame.script));
            const std::string page = server.url("/frame?src=" + query_value(framed));
            go_to(app, page);
            ASSERT_TRUE(gt::wait_until([&] { return js(app, "return window.frameMessages.length;") == 1; }));
            gt::run_for(500ms);
            expect_opened(app, {}, page);
        }
        // (A script's move of the top page is judged when its answer arrives: the request may
        // reach the stand-in, but no page of it ever runs in the window, so nothing is saved.)
        EXPECT_EQ(outside.served("/page/popup0"), 0);

        // The page's own blank and blob windows: the window stays as it is.
        const std::string page = server.url("/page/own-windows");
        go_to(app, page);
        ASSERT_EQ(js(app, "window.open('about:blank'); window.open('about:blank#x'); window.open(" + spoof + "); return true;"), true);
        gt::run_for(500ms);
        expect_opened(app, {}, page);
        EXPECT_EQ(settings_text(), settings);
    });
}

// The user's clicks: one click hands over one address, and a click inside a frame is the
// frame's own.
TEST_F(NavigationFrameTest, AClickHandsOverOneAddressAndAClickInsideAFrameStaysThere) {
    Standin& server = standin("127.0.0.1", "localhost");
    Standin& outside = standin("127.0.0.2", "127.0.0.2");
    run_program(server, [&](AppHandle& app) {
        const std::string popup = outside.url("/page/popup");
        const std::string own = server.url("/page/popups");
        go_to(app, own);
        on_real_click(app, "for (let i = 0; i < 5; ++i) window.open(target + i);", popup);
        expect_opened(app, std::vector<std::string>{popup + "0"}, own);

        // A link inside an outside frame: the frame goes to it.
        const std::string next = outside.url("/framed/next");
        const std::string framed = outside.url("/link?href=" + query_value(next));
        const std::string page = server.url("/frame?src=" + query_value(framed));
        go_to(app, page);
        ASSERT_TRUE(gt::wait_until([&] { return outside.served("/link?href=" + query_value(next)) == 1; }));
        gt::run_for(500ms);
        // The link is the frame's first 60 by 40 pixels, past the frame's border and margin.
        const Json place = js(app, "const r = document.getElementById('frame').getBoundingClientRect(); return [r.left, r.top];");
        ASSERT_TRUE(gt::click(app, "main", place[0].get<double>() + 2 + 8 + 30, place[1].get<double>() + 2 + 8 + 20));
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return window.frameMessages.length;") == 1; }))
            << "the frame never went to the link's page";
        EXPECT_EQ(js(app, "return window.frameMessages[0];"), (Json{{"loaded", "next"}, {"origin", outside.origin()}}));
        expect_opened(app, std::vector<std::string>{popup + "0"}, page);

        // A click inside an outside frame whose script then sends the window to a page it wrote.
        const std::string spoofer = outside.url(
            "/framed/spoofer?js=" +
            query_value("document.documentElement.style.height = '100%'; document.body.style.height = '100%';"
                        "document.addEventListener('click', () => { top.location = URL.createObjectURL("
                        "new Blob(['<title>spoof</title>'], {type: 'text/html'})); });"));
        const std::string spoofed = server.url("/frame?src=" + query_value(spoofer));
        go_to(app, spoofed);
        ASSERT_TRUE(gt::wait_until([&] { return js(app, "return window.frameMessages.length;") == 1; }));
        const Json middle = js(app, "const r = document.getElementById('frame').getBoundingClientRect();"
                                    "return [r.left + r.width / 2, r.top + r.height / 2];");
        ASSERT_TRUE(gt::click(app, "main", middle[0].get<double>(), middle[1].get<double>()));
        gt::run_for(1s);
        expect_opened(app, std::vector<std::string>{popup + "0"}, spoofed);
    });
}

// The ways a page starts the desktop sign-in, with the sign-in address answering a redirect to
// an outside sign-in host or a page of its own: each hands the browser the server's desktop
// sign-in, and neither the sign-in address nor the outside host is ever asked for.
struct SignInWay {
    const char* name;
    bool real_click;     // the script runs in the page's click handler, on the user's click
    const char* script;  // `target` holds the sign-in address
};

const SignInWay sign_in_ways[] = {
    {"link-click", true,
     "const a = document.createElement('a'); a.href = target; document.body.appendChild(a); a.click();"},
    {"form-submit", false,
     "const f = document.createElement('form'); f.method = 'get'; f.action = target.split('?')[0];"
     "const field = document.createElement('input'); field.name = 'process'; field.value = 'login';"
     "f.appendChild(field); document.body.appendChild(f); f.submit();"},
    {"script-location", false, "location.href = target;"},
    {"location-in-click-handler", true, "location.href = target;"},
    {"window-open", false, "window.open(target);"},
};

class NavigationSignInWaysTest : public NavigationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NavigationSignInWaysTest, EveryWayHandsTheBrowserTheDesktopSignIn) {
    Standin& outside = standin("127.0.0.2", "127.0.0.2");
    const bool redirects = GetParam();
    Standin& server = standin("127.0.0.1", "127.0.0.1", {"--auth-status", "302"});
    Standin& api = standin("127.0.0.1", "localhost",
                redirects ? std::vector<std::string>{"--sign-in-location", outside.url("/page/outside-sign-in")}
                          : std::vector<std::string>{});
    const SignIn sign_in(server, api);
    run_program(server, [&](AppHandle& app) {
        std::size_t handed = 0;
        for (const SignInWay& way : sign_in_ways) {
            SCOPED_TRACE(way.name);
            const std::string page = server.url(std::string("/page/") + way.name);
            go_to(app, page);
            if (way.real_click) {
                on_real_click(app, way.script, sign_in.url);
            } else {
                run_in_page(app, way.script, sign_in.url);
            }
            ++handed;
            expect_opened(app, std::vector<std::string>(handed, sign_in.browser_address), page);
        }
        EXPECT_EQ(api.served(sign_in.path), 0);
        EXPECT_EQ(outside.served("/page/outside-sign-in"), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(SignInAnswers, NavigationSignInWaysTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RedirectToAnOutsideHost" : "Page");
                         });


// A form is decided before its fields leave: a script's submission of the page's own form to an
// outside site sends nothing there, while a frame's form, or a form for a frame, posts in place.
TEST_F(NavigationFrameTest, AFormsFieldsNeverReachAnAddressTheWindowRefuses) {
    Standin& server = standin("127.0.0.1", "localhost");
    Standin& outside = standin("127.0.0.2", "127.0.0.2");
    run_program(server, [&](AppHandle& app) {
        auto post_to = [](const std::string& action, const std::string& target = "") {
            return "const f = document.createElement('form'); f.method = 'post'; f.action = " + Json(action).dump() +
                   ";" + (target.empty() ? "" : "f.target = " + Json(target).dump() + ";") +
                   "const field = document.createElement('input'); field.name = 'secret'; field.value = 'x';"
                   "f.appendChild(field); document.body.appendChild(f); f.submit();";
        };
        const std::string page = server.url("/page/form-page");
        go_to(app, page);
        ASSERT_EQ(js(app, post_to(outside.url("/page/top-post")) + " return true;"), true);
        gt::run_for(1s);
        expect_opened(app, {}, page);
        EXPECT_EQ(outside.served("/page/top-post"), 0) << "the form's fields reached the outside site";

        // An outside frame posts its own form.
        const std::string framed =
            outside.url("/framed/form?js=" + query_value(post_to(outside.url("/page/framed-post"))));
        const std::string frame_page = server.url("/frame?src=" + query_value(framed));
        go_to(app, frame_page);
        EXPECT_TRUE(gt::wait_until([&] { return outside.served("/page/framed-post") >= 1; }));
        // The page posts a form into its frame.
        ASSERT_EQ(js(app, "const inner = document.createElement('iframe'); inner.name = 'inner'; document.body.appendChild(inner);" + post_to(outside.url("/page/into-frame"), "inner") +
                              " return true;"),
                  true);
        EXPECT_TRUE(gt::wait_until([&] { return outside.served("/page/into-frame") >= 1; }));
        gt::run_for(500ms);
        expect_opened(app, {}, frame_page);
    });
}

}  // namespace\n