// Notifications and the badge count as pages of the real program reach them: the program's own
// set-up (services, commands, permission lists, set-up hook, run-event handler) in this process,
// with the desktop's notification daemon and launcher played on the test's private session bus.
// The start screen may show notifications and set the badge; a custom server's page may not.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dbus_test_support.h>
#include <notification_daemon_standin.h>
#include <shell/app.h>

#include "lib/startup.h"
#include "program/desktop_fixture.h"
#include "page_script.h"
#include "test_home.h"
#include "test_server.h"
#include "testing_access.h"

namespace {

namespace gt = shell::gtk::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;

using Update = dbus_test::LauncherUpdate;

// A loopback port that nothing listens on, held for the life of the object: the socket is bound
// but never listens, so connections to it are refused and no other program can take the port.
class UnreachablePort {
public:
    UnreachablePort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    UnreachablePort(const UnreachablePort&) = delete;
    UnreachablePort& operator=(const UnreachablePort&) = delete;
    ~UnreachablePort() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class PageServicesTest : public desktop_test::ProgramOnDesktopTest {
protected:
    PageServicesTest() : ProgramOnDesktopTest("tray-services") {}

    void write_custom_server(const std::string& origin) { test_home_->write_custom_server(origin); }

    // The program with a custom server that refuses every connection, which keeps the window on
    // the start screen; `body` runs once the start screen has loaded.
    int run_on_start_screen(const std::function<void(shell::AppHandle&)>& body) {
        UnreachablePort unreachable;
        if (unreachable.port() <= 0) {
            ADD_FAILURE() << "no loopback port to hold";
            return -1;
        }
        write_custom_server("http://127.0.0.1:" + std::to_string(unreachable.port()));
        return run_program([&](shell::AppHandle& app) {
            ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
            body(app);
        });
    }

    static Json js(const shell::AppHandle& app, std::string_view body) { return tovenmark::testing::page_answer(app, body); }
    static bool eventually(const shell::AppHandle& app, std::string_view body, const Json& expected) {
        return tovenmark::testing::page_answers_eventually(app, body, expected);
    }

    // What the daemon was asked so far, one call a line.
    std::vector<Json> recorded() const { return desktop_->notifications(); }


};

// A notification's fate as the page sees it: "show" or "error".
constexpr std::string_view notify_script = R"js(
    return await new Promise((resolve) => {
      const notification = new Notification("Title", { body: "Body" });
      notification.onshow = () => resolve("show");
      notification.onerror = () => resolve("error");
    });
)js";

constexpr std::string_view badge_script_3 = R"js(
    try { return { answer: await window.__SHELL__.invoke("window:set_badge_count", { count: 3 }) }; }
    catch (error) { return { refused: String(error && error.message !== undefined ? error.message : error) }; }
)js";

constexpr std::string_view badge_script_clear = R"js(
    try { return { answer: await window.__SHELL__.invoke("window:set_badge_count", { count: null }) }; }
    catch (error) { return { refused: String(error && error.message !== undefined ? error.message : error) }; }
)js";

// The program runs from the build tree: the desktop knows it by the handler entry it writes for
// itself.
const std::string handler_id = "io.tovenmark.desktop.url-handler.desktop";
const std::string app_uri = "application://" + handler_id;

TEST_F(PageServicesTest, StartScreenShowsNotificationsAndSetsTheBadge) {
    EXPECT_EQ(run_on_start_screen([&](shell::AppHandle& app) {
                  ASSERT_EQ(js(app, "return location.origin;"), Json("app://localhost"));

                  EXPECT_EQ(js(app, notify_script), Json("show"));
                  std::vector<Json> calls;
                  ASSERT_TRUE(gt::wait_until([&] { return !(calls = recorded()).empty(); }));
                  ASSERT_EQ(calls.size(), 1u);
                  EXPECT_EQ(calls[0]["call"], "Notify");
                  EXPECT_EQ(calls[0]["summary"], "Title");
                  EXPECT_EQ(calls[0]["body"], "Body");

                  EXPECT_EQ(js(app, badge_script_3), Json({{"answer", nullptr}}));
                  ASSERT_TRUE(gt::wait_until([&] { return !desktop_->updates().empty(); }));
                  EXPECT_EQ(desktop_->updates()[0].app_uri, app_uri);
                  EXPECT_EQ(desktop_->updates()[0].count, 3);
                  EXPECT_EQ(desktop_->updates()[0].count_visible, true);

                  EXPECT_EQ(js(app, badge_script_clear), Json({{"answer", nullptr}}));
                  ASSERT_TRUE(gt::wait_until([&] { return desktop_->updates().size() >= 2; }));
                  EXPECT_EQ(desktop_->updates()[1].app_uri, app_uri);
                  EXPECT_EQ(desktop_->updates()[1].count_visible, false);
                  EXPECT_EQ(updates_after_sync().size(), 2u);
                  // Still the start screen: what ran above ran there.
                  EXPECT_EQ(js(app, "return location.origin;"), Json("app://localhost"));
              }),
              0);
}

// A program run from a build tree has no package's entry and no icon in the icon theme: the badge
// names the entry that the program wrote, and so do its notifications, with a picture of its icon
// by file address. With the icon in the theme, the notifications name it there.
TEST_F(PageServicesTest, ABuildTreeIsKnownByTheEntryItWroteAndItsIconFile) {
    EXPECT_EQ(run_on_start_screen([&](shell::AppHandle& app) {
                  EXPECT_TRUE(std::filesystem::exists(test_home_->data() / "applications" / handler_id));
                  EXPECT_EQ(js(app, badge_script_3), Json({{"answer", nullptr}}));
                  ASSERT_TRUE(gt::wait_until([&] { return !desktop_->updates().empty(); }));
                  EXPECT_EQ(desktop_->updates()[0].app_uri, app_uri);

                  EXPECT_EQ(js(app, notify_script), Json("show"));
                  std::vector<Json> calls;
                  ASSERT_TRUE(gt::wait_until([&] { return !(calls = recorded()).empty(); }));
                  EXPECT_EQ(calls[0]["hints"]["desktop-entry"], "'io.tovenmark.desktop.url-handler'");
                  const std::string icon = calls[0]["app_icon"];
                  ASSERT_TRUE(icon.starts_with("file:///")) << icon;
                  gchar* path = g_filename_from_uri(icon.c_str(), nullptr, nullptr);
                  ASSERT_NE(path, nullptr) << icon;
                  std::ifstream in(path, std::ios::binary);
                  g_free(path);
                  const std::string png{std::istreambuf_iterator<char>(in), {}};
                  // A PNG file whose picture (its header's width) is no smaller than a notification's.
                  ASSERT_GE(png.size(), 24u) << "no picture at " << icon;
                  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
                  const auto byte = [&](std::size_t at) { return std::uint32_t(static_cast<unsigned char>(png[at])); };
                  EXPECT_GE(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), 48u);
              }),
              0);
}

TEST_F(PageServicesTest, AnIconInTheThemeIsNamed) {
    // The icon as the package installs it, in the user's part of the theme.
    const auto themed = test_home_->data() / "icons" / "hicolor" / "32x32" / "apps" / "io.tovenmark.desktop.png";
    std::filesystem::create_directories(themed.parent_path());
    std::filesystem::copy_file(std::filesystem::path(TOVENMARK_SOURCE_DIR) / "icons" / "32x32.png", themed);
    EXPECT_EQ(run_on_start_screen([&](shell::AppHandle& app) {
                  EXPECT_EQ(js(app, notify_script), Json("show"));
                  std::vector<Json> calls;
                  ASSERT_TRUE(gt::wait_until([&] { return !(calls = recorded()).empty(); }));
                  EXPECT_EQ(calls[0]["app_icon"], "io.tovenmark.desktop");
              }),
              0);
}

// What the desktop's notification daemon does as the user's hand: a click (its "default"
// action) or a dismissal.
void act_on_notification(GDBusConnection* desktop, const char* method, GVariant* parameters) {
    auto answer = dbus_test::call(desktop, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "io.tovenmark.testing.NotificationDaemon", method, parameters);
    ASSERT_TRUE(answer) << method << ": " << answer.error;
}

// The _NET_WM_USER_TIME of the process's window with this title, as the window manager reads it.
std::string user_time_of_window(const std::string& title) {
    const std::string command = "xprop -id \"$(xdotool search --name '^" + title +
                                "$' | head -n 1)\" _NET_WM_USER_TIME 2>/dev/null | sed -n 's/.* = //p'";
    std::string answer;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[128];
        while (fgets(buffer, sizeof buffer, pipe)) answer += buffer;
        pclose(pipe);
    }
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.pop_back();
    return answer;
}

TEST_F(PageServicesTest, NotificationClicksAndClosesGoBothWays) {
    EXPECT_EQ(run_on_start_screen([&](shell::AppHandle& app) {
                  // Three notifications of the page; what each hears goes into `heard`.
                  ASSERT_EQ(js(app, R"js(
                      window.heard = [];
                      const show = (name, options) => new Promise((resolve) => {
                        const notification = new Notification(name, options);
                        notification.onclick = () => heard.push(name + " click");
                        notification.onclose = () => heard.push(name + " close");
                        notification.onshow = () => resolve(notification);
                      });
                      window.invoice = await show("invoice", {});
                      window.first = await show("first", { tag: "chat" });
                      window.second = await show("second", { tag: "chat" });
                      return "shown";
                  )js"),
                            Json("shown"));
                  std::vector<Json> calls = recorded();
                  ASSERT_EQ(calls.size(), 3u);
                  const guint32 invoice = calls[0]["id"], first = calls[1]["id"], second = calls[2]["id"];
                  // The same tag replaces the first on the desktop, in its place.
                  EXPECT_EQ(calls[2]["replaces_id"], first);
                  EXPECT_EQ(second, first);

                  // A click on a notification while the window is hidden brings the window back
                  // and reaches the page's click handler.
                  auto window = app.get_window("main");
                  ASSERT_TRUE(window);
                  ASSERT_TRUE(window->hide());
                  ASSERT_TRUE(gt::wait_until([&] { return !gt::window_flags(app, "main")->visible; }));
                  // The desktop's activation token comes with the click: the window presents it,
                  // here on X11 as the time of the user's click.
                  act_on_notification(desktop_->connection(), "InvokeActionWithToken",
                                      g_variant_new("(uss)", invoice, "default", "notification-click_TIME4242"));
                  EXPECT_TRUE(gt::wait_until([&] {
                      auto flags = gt::window_flags(app, "main");
                      return flags->visible && flags->mapped && !flags->minimized;
                  })) << "the click did not show the window";
                  EXPECT_EQ(user_time_of_window("Tovenmark"), "4242");
                  EXPECT_TRUE(eventually(app, "return heard;", Json::array({"invoice click"})));

                  // Another action than the click itself is not a click.
                  act_on_notification(desktop_->connection(), "InvokeAction", g_variant_new("(us)", invoice, "other"));
                  // The page closes one: it goes from the desktop too, and the page hears it once.
                  EXPECT_EQ(js(app, "invoice.close(); return 'closed';"), Json("closed"));
                  ASSERT_TRUE(gt::wait_until([&] { return (calls = recorded()).size() == 4; }));
                  EXPECT_EQ(calls[3], (Json{{"call", "CloseNotification"}, {"id", invoice}}));

                  // The user dismisses one on the desktop: the page hears its close.
                  act_on_notification(desktop_->connection(), "Dismiss", g_variant_new("(uu)", second, 2u));
                  EXPECT_TRUE(eventually(app, "return heard;",
                                         Json::array({"invoice click", "invoice close", "second close"})));
                  EXPECT_EQ(recorded().size(), 4u);
              }),
              0);
}

TEST_F(PageServicesTest, CustomServerPageIsRefusedNotificationsAndTheBadge) {
    tovenmark::testing::TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    write_custom_server(server.origin());

    EXPECT_EQ(run_program([&](shell::AppHandle& app) {
                  // The start screen checks the server and hands the window over to it; the
                  // server's first page has loaded when the document there is complete.
                  auto window = app.get_window("main");
                  ASSERT_TRUE(window);
                  ASSERT_TRUE(eventually(app, "return [location.href, document.readyState];",
                                         Json::array({server.url("/"), "complete"})));
                  // A page of the server's, as the web app would be.
                  auto page = shell::url::Url::parse(server.url("/page/app"));
                  ASSERT_TRUE(page);
                  ASSERT_TRUE(window->navigate(*page));
                  ASSERT_TRUE(eventually(app, "return document.title;", Json("app")))
                      << "the window shows " << (window->url() ? window->url()->href() : "nothing") << ": "
                      << js(app, "return [location.href, document.title, document.readyState];").dump();
                  ASSERT_EQ(js(app, "return typeof window.__SHELL__.invoke;"), Json("function"));

                  EXPECT_EQ(js(app, notify_script), Json("error"));
                  EXPECT_TRUE(eventually(app, "return Notification.permission;", Json("denied")));
                  auto answer = dbus_test::call(desktop_->connection(), "org.freedesktop.Notifications",
                                                "/org/freedesktop/Notifications",
                                                "io.tovenmark.testing.NotificationDaemon", "Recorded", nullptr,
                                                G_VARIANT_TYPE("(s)"));
                  ASSERT_TRUE(answer) << answer.error;
                  const char* calls = nullptr;
                  g_variant_get(answer.value.get(), "(&s)", &calls);
                  EXPECT_EQ(Json::parse(calls), Json::array());
                  EXPECT_TRUE(recorded().empty());

                  const Json refused = js(app, badge_script_3);
                  EXPECT_TRUE(refused.contains("refused")) << refused.dump();
                  EXPECT_TRUE(updates_after_sync().empty());
                  EXPECT_EQ(js(app, "return location.origin;"), Json(server.origin()));
              }),
              0);
}

}  // namespace
