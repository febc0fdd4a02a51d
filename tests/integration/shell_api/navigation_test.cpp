// The navigation and new-window hooks: asked once for every top-level navigation, never for the
// loads of frames; a refused navigation never shows its page.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "harness.h"
#include "test_server.h"

namespace shell_gtk_test {
namespace {

using shell::AppHandle;
using Json = nlohmann::json;
using tovenmark::testing::TestServer;

// Two loopback servers: "home" is the window's site, "away" another origin.
class NavigationTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(home.ok()) << home.error();
        ASSERT_TRUE(away.ok()) << away.error();
    }

    // Runs the body with the window on `first_page` of home. The navigation hook allows home,
    // the built-in pages and about:, refuses everything else; both hooks record what they see.
    // With `load_new_windows`, the new-window hook loads home's addresses in the window, as the
    // program's does.
    void run_on(const std::string& first_page, std::function<void(AppHandle&)> body, bool load_new_windows = false) {
        const std::string home_origin = home.origin();
        run({.setup = [this, first_page, home_origin, load_new_windows](AppHandle& app) -> shell::Result<void> {
                 shell::WindowConfig config = main_window(home.url(first_page));
                 config.on_navigation = [this, home_origin](const shell::url::Url& target) {
                     navigations.push_back(target.href());
                     return target.origin() == home_origin || target.scheme() == "app" || target.scheme() == "about";
                 };
                 config.on_new_window = [this, app, home_origin, load_new_windows](const shell::url::Url& target) {
                     new_windows.push_back(target.href());
                     if (load_new_windows && target.origin() == home_origin) (void)app.get_window("main")->navigate(target);
                 };
                 auto window = app.create_window(config);
                 if (!window) return std::unexpected(window.error());
                 return {};
             },
             .body = [this, body](AppHandle& app) {
                 ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
                 navigations.clear();
                 body(app);
             }});
    }

    int times_asked(const std::string& address) const {
        return static_cast<int>(std::ranges::count(navigations, address));
    }

    // Waits for the hook to be asked about the address, then a little longer for a second call
    // that must not come.
    void expect_asked_once(const std::string& address) {
        EXPECT_TRUE(gt::wait_until([&] { return times_asked(address) > 0; })) << address << " never reached the hook";
        gt::run_for(1s);
        EXPECT_EQ(times_asked(address), 1) << address;
    }

    static std::string current(AppHandle& app) {
        auto address = app.get_window("main")->url();
        return address ? address->href() : address.error();
    }

    TestServer home;
    TestServer away;
    std::vector<std::string> navigations;
    std::vector<std::string> new_windows;
};

// Ways in which a page leaves for another address, each with the address it asks for.
struct Departure {
    const char* name;
    const char* script;  // the page's action; `target` holds the address
};

const Departure departures[] = {
    {"link-click", "const a = document.createElement('a'); a.href = target; document.body.appendChild(a); a.click();"},
    {"location-change", "location.href = target;"},
    {"form-submission",
     "const f = document.createElement('form'); f.action = target; f.method = 'get';"
     "document.body.appendChild(f); f.submit();"},
};

TEST_F(NavigationTest, ARefusedTopLevelNavigationReachesTheHookOnceAndNeverShows) {
    run_on("/page/start", [&](AppHandle& app) {
        for (const Departure& departure : departures) {
            SCOPED_TRACE(departure.name);
            navigations.clear();
            const std::string target = away.url(std::string("/page/") + departure.name);
            ASSERT_TRUE(gt::evaluate(app, "main", "const target = " + Json(target).dump() + ";" + departure.script +
                                                      " return true;"));
            expect_asked_once(target + (std::string(departure.name) == "form-submission" ? "?" : ""));
            EXPECT_EQ(current(app), home.url("/page/start"));
        }
    });
}

TEST_F(NavigationTest, AnAllowedTopLevelNavigationReachesTheHookOnceAndLoads) {
    run_on("/page/start", [&](AppHandle& app) {
        for (const Departure& departure : departures) {
            SCOPED_TRACE(departure.name);
            navigations.clear();
            std::string target = home.url(std::string("/page/") + departure.name);
            const int loads = gt::finished_loads(app, "main");
            ASSERT_TRUE(gt::evaluate(app, "main", "const target = " + Json(target).dump() + ";" + departure.script +
                                                      " return true;"));
            ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
            if (std::string(departure.name) == "form-submission") target += "?";
            EXPECT_EQ(current(app), target);
            gt::run_for(500ms);
            EXPECT_EQ(navigations, std::vector<std::string>{target});
        }
    });
}

TEST_F(NavigationTest, TheShellsOwnNavigationsAndReloadsReachTheHookOnce) {
    run_on("/page/start", [&](AppHandle& app) {
        auto window = app.get_window("main");
        const std::string next = home.url("/page/next");
        int loads = gt::finished_loads(app, "main");
        ASSERT_TRUE(window->navigate(*shell::url::Url::parse(next)));
        ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
        EXPECT_EQ(current(app), next);

        loads = gt::finished_loads(app, "main");
        ASSERT_TRUE(gt::evaluate(app, "main", "location.reload(); return true;"));
        ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
        gt::run_for(500ms);
        EXPECT_EQ(navigations, (std::vector<std::string>{next, next}));

        // Refused by the hook: nothing loads.
        navigations.clear();
        const std::string outside = away.url("/page/outside");
        ASSERT_TRUE(window->navigate(*shell::url::Url::parse(outside)));
        expect_asked_once(outside);
        EXPECT_EQ(current(app), next);
    });
}

TEST_F(NavigationTest, ARedirectToAnotherSiteIsPutToTheHookAndNeverShows) {
    run_on("/page/start", [&](AppHandle& app) {
        const std::string outside = away.url("/page/redirected");
        const std::string redirect = home.url("/redirect?to=" + outside);
        ASSERT_TRUE(gt::evaluate(app, "main", "location.href = " + Json(redirect).dump() + "; return true;"));
        expect_asked_once(outside);
        // A script's location change is put to the hook when its page arrives: the address
        // it ends at, not the redirect on the way.
        EXPECT_EQ(navigations, std::vector<std::string>{outside});
        EXPECT_EQ(current(app), home.url("/page/start"));
    });
}

TEST_F(NavigationTest, AddressesWithoutAResponseAreDecidedAtOnce) {
    run_on("/page/start", [&](AppHandle& app) {
        const std::string mail = "mailto:someone@example.com";
        ASSERT_TRUE(gt::evaluate(app, "main", "location.href = " + Json(mail).dump() + "; return true;"));
        expect_asked_once(mail);
        EXPECT_EQ(current(app), home.url("/page/start"));
    });
}

TEST_F(NavigationTest, AFrameOfAnotherOriginLoadsInPlaceWithoutTheHook) {
    const std::string framed = away.url("/framed/inner");
    run_on("/frame?src=" + framed, [&](AppHandle& app) {
        ASSERT_TRUE(gt::wait_until([&] {
            return js(app, "return window.frameMessages.length;") == Json(1);
        }));
        EXPECT_EQ(js(app, "return window.frameMessages[0];"),
                  (Json{{"loaded", "inner"}, {"origin", away.origin()}}));

        // The frame moves on by itself: still its own business.
        const std::string next = away.url("/framed/next");
        ASSERT_TRUE(gt::evaluate(app, "main",
                                 "document.getElementById('frame').src = " + Json(next).dump() + "; return true;"));
        ASSERT_TRUE(gt::wait_until([&] {
            return js(app, "return window.frameMessages.length;") == Json(2);
        }));
        gt::run_for(300ms);
        EXPECT_TRUE(navigations.empty()) << navigations.front();
        EXPECT_EQ(current(app), home.url("/frame?src=" + framed));
    });
}

TEST_F(NavigationTest, WindowOpenReachesTheNewWindowHookAndOpensNoWindow) {
    run_on("/page/start", [&](AppHandle& app) {
        const std::string wanted = away.url("/page/popup");
        ASSERT_TRUE(gt::evaluate(app, "main",
                                 "return window.open(" + Json(wanted).dump() + ") === null;"))
            << "the page learns that no window opened";
        ASSERT_TRUE(gt::wait_until([&] { return !new_windows.empty(); }));
        const std::string link_target = home.url("/page/blank-target");
        ASSERT_TRUE(gt::evaluate(app, "main",
                                 "const a = document.createElement('a'); a.href = " + Json(link_target).dump() +
                                     "; a.target = '_blank'; document.body.appendChild(a); a.click(); return true;"));
        ASSERT_TRUE(gt::wait_until([&] { return new_windows.size() == 2; }));
        gt::run_for(500ms);
        EXPECT_EQ(new_windows, (std::vector<std::string>{wanted, link_target}));
        EXPECT_TRUE(navigations.empty()) << "a new window is not a navigation of this one";
        EXPECT_EQ(gt::toplevel_window_count(), 1);
        EXPECT_EQ(current(app), home.url("/page/start"));
    });
}

TEST_F(NavigationTest, ANewWindowsAddressLoadedInTheWindowReachesTheNavigationHookOnce) {
    run_on(
        "/page/start",
        [&](AppHandle& app) {
            const std::string wanted = home.url("/page/instead");
            const int loads = gt::finished_loads(app, "main");
            ASSERT_TRUE(gt::evaluate(app, "main", "window.open(" + Json(wanted).dump() + "); return true;"));
            ASSERT_TRUE(gt::wait_for_load(app, "main", loads));
            EXPECT_EQ(current(app), wanted);
            gt::run_for(500ms);
            EXPECT_EQ(new_windows, std::vector<std::string>{wanted});
            EXPECT_EQ(navigations, std::vector<std::string>{wanted});
            EXPECT_EQ(gt::toplevel_window_count(), 1);
        },
        /*load_new_windows=*/true);
}

// A loopback port that takes connections and never answers: what arrives on them is kept.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        for (int connection : connections_) close(connection);
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return port_ > 0; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Takes the connections made so far and reads what they sent; the number of connections.
    int poll() {
        for (int connection; (connection = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            connections_.push_back(connection);
        }
        char buffer[4096];
        for (int connection : connections_) {
            for (ssize_t got; (got = read(connection, buffer, sizeof buffer)) > 0;) received_.append(buffer, got);
        }
        return static_cast<int>(connections_.size());
    }
    const std::string& received() const { return received_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> connections_;
    std::string received_;
};

// Readying the way to a server opens a connection there and asks nothing of it, whether it is
// asked before the first window exists or while a window shows a page; no window's hook hears
// of it and the window stays where it is.
TEST_F(NavigationTest, ReadyingTheWayToAServerConnectsAndAsksItNothing) {
    Listener before_window;
    Listener with_window;
    ASSERT_TRUE(before_window.ok() && with_window.ok());
    run({.setup = [&](AppHandle& app) -> shell::Result<void> {
             app.preconnect(*shell::url::Url::parse(before_window.origin() + "/some/page?q=1"));
             shell::WindowConfig config = main_window();
             config.on_navigation = [this](const shell::url::Url& target) {
                 navigations.push_back(target.href());
                 return true;
             };
             auto window = app.create_window(config);
             if (!window) return std::unexpected(window.error());
             return {};
         },
         .body = [&](AppHandle& app) {
             ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
             EXPECT_TRUE(gt::wait_until([&] { return before_window.poll() > 0; })) << "no connection was made";

             app.preconnect(*shell::url::Url::parse(with_window.origin() + "/"));
             EXPECT_TRUE(gt::wait_until([&] { return with_window.poll() > 0; })) << "no connection was made";

             gt::run_for(1s);
             EXPECT_EQ(before_window.poll(), 1);
             EXPECT_EQ(with_window.poll(), 1);
             EXPECT_EQ(before_window.received(), "");
             EXPECT_EQ(with_window.received(), "");
             EXPECT_EQ(navigations, std::vector<std::string>{"app://localhost/index.html"});
             EXPECT_EQ(current(app), "app://localhost/index.html");
         }});
}

}  // namespace
}  // namespace shell_gtk_test
