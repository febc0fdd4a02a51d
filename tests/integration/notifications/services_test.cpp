// The desktop services as pages reach them: notifications through the web Notification
// interface, shown by the desktop's daemon, with the click coming back to the page.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "dbus_test_support.h"
#include "harness.h"
#include "notification_daemon_standin.h"
#include "test_server.h"

namespace shell_gtk_test {
namespace {

using shell::AppHandle;
using Json = nlohmann::json;

using dbus_test::recorded_calls;
using dbus_test::start_notification_daemon;

// The desktop's side of the bus (a connection of the test's own, for the notification daemon's
// stand-in), and the shell run on a page that may call commands.
class ServicesTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        bus_ = dbus_test::private_session_connection();
        ASSERT_TRUE(bus_);
    }

    // Runs the shell with the main window on invoke.html; once it has loaded, the body.
    void run_on_invoke_page(const std::function<void(AppHandle&)>& body) {
        run({.setup = open_main_window_on("invoke.html"), .body = [&](AppHandle& app) {
                 ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
                 body(app);
             }});
    }

    // A method of the stand-in's own interface, through which the test plays the desktop.
    dbus_test::Reply control_daemon(const char* method, GVariant* parameters = nullptr) {
        return dbus_test::call(bus_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "io.tovenmark.testing.NotificationDaemon", method, parameters);
    }

    dbus_test::Object<GDBusConnection> bus_;
};

TEST_F(ServicesTest, APageNotifiesThroughTheDesktopAndHearsTheClick) {
    const auto record = home_ / "notifications.jsonl";
    auto daemon = start_notification_daemon(bus_.get(), {"--record", record.string()});
    ASSERT_TRUE(daemon);

    run_on_invoke_page([&](AppHandle& app) {
        EXPECT_EQ(js(app, R"js(
            window.clicks = 0;
            const shown = new Promise((resolve, reject) => {
              const notification = new Notification("Invoice paid", { body: "Invoice 42" });
              notification.onclick = () => { window.clicks += 1; };
              notification.onshow = () => resolve(true);
              notification.onerror = () => reject("not shown");
            });
            return await shown;
        )js"),
                  Json(true));
        std::vector<Json> calls;
        ASSERT_TRUE(gt::wait_until([&] { return !(calls = recorded_calls(record)).empty(); }));
        EXPECT_EQ(calls[0]["call"], "Notify");
        EXPECT_EQ(calls[0]["summary"], "Invoice paid");
        EXPECT_EQ(calls[0]["body"], "Invoice 42");

        // The user clicks it on the desktop.
        const auto id = calls[0]["id"].get<std::uint32_t>();
        auto clicked = control_daemon("InvokeAction", g_variant_new("(us)", id, "default"));
        ASSERT_TRUE(clicked) << clicked.error;
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return window.clicks;") == Json(1); }));
    });
}

// A page that calls the command with a body larger than any command takes gets a clear failure
// for that call only: the calls beside it and after it are answered as ever, and the largest
// notification a page's Notification interface sends is still within the limit.
TEST_F(ServicesTest, ACommandWithABodyPastTheLimitFailsClearlyAndNothingElseIsLost) {
    const auto record = home_ / "notifications.jsonl";
    auto daemon = start_notification_daemon(bus_.get(), {"--record", record.string()});
    ASSERT_TRUE(daemon);

    run_on_invoke_page([&](AppHandle& app) {
        const Json outcomes = js(app, R"js(
            const outcome = (call) => call.then((id) => ({ id }), (text) => ({ text: String(text) }));
            const notify = (title, body) =>
              outcome(window.__SHELL__.invoke("notification:notify", { options: { title, body } }));
            const [before, huge, beside] = await Promise.all([
              notify("Before", "small"),
              notify("Huge", "x".repeat(1024 * 1024)),
              notify("Beside", "small"),
            ]);
            const after = await notify("After", "small");
            // The most a page's Notification sends: texts cut to the most a desktop shows, each
            // character escaped as \u0001 is, a tag and a picture as the icon's address, small
            // enough to go along, or too large to (a photo as a data: address).
            const largest = (icon) => new Promise((resolve) => {
              const n = new Notification("\u0001".repeat(1000), {
                body: "\u0001".repeat(10000), tag: "t".repeat(1000), icon });
              n.onshow = () => resolve("shown");
              n.onerror = () => resolve("not shown");
            });
            const smallIcon = await largest("data:image/png;base64," + "A".repeat(8000));
            const photo = await largest("data:image/jpeg;base64," + "A".repeat(200 * 1024));
            return { before, huge, beside, after, smallIcon, photo };
        )js");
        ASSERT_TRUE(outcomes.is_object()) << outcomes.dump();
        EXPECT_EQ(outcomes["huge"], Json({{"text", "the arguments of command notification:notify are refused: the "
                                                   "request is larger than 64 KiB, more than any command takes"}}));
        for (const char* name : {"before", "beside", "after"}) {
            EXPECT_TRUE(outcomes[name].contains("id") && outcomes[name]["id"].is_number_integer())
                << name << ": " << outcomes.dump();
        }
        EXPECT_EQ(outcomes["smallIcon"], "shown");
        EXPECT_EQ(outcomes["photo"], "shown");
        std::vector<std::string> titles;
        EXPECT_TRUE(gt::wait_until([&] {
            titles.clear();
            for (const Json& call : recorded_calls(record)) {
                if (call["call"] == "Notify") titles.push_back(call["summary"].get<std::string>().substr(0, 6));
            }
            return titles.size() >= 5;
        }));
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, (std::vector<std::string>{std::string(6, '\x01'), std::string(6, '\x01'), "After", "Before",
                                                    "Beside"}))
            << "only the huge one is missing";
    });
}

TEST_F(ServicesTest, AHungNotificationDaemonLeavesTheWindowPaintingAndOtherCommandsAnswering) {
    auto daemon = start_notification_daemon(bus_.get(), {"--hold", "GetCapabilities,Notify"});
    ASSERT_TRUE(daemon);

    run_on_invoke_page([&](AppHandle& app) {
        EXPECT_EQ(js(app, R"js(
            window.frames_painted = 0;
            const tick = () => { window.frames_painted += 1; requestAnimationFrame(tick); };
            requestAnimationFrame(tick);
            window.notified = null;
            window.__SHELL__.invoke("notification:notify", { options: { title: "Waits" } })
              .then((id) => { window.notified = { id }; }, (text) => { window.notified = { text }; });
            return true;
        )js"),
                  Json(true));
        // While the desktop says nothing, the page paints frames and other commands answer.
        const Json painted = js(app, "return window.frames_painted;");
        ASSERT_TRUE(painted.is_number()) << painted.dump();
        EXPECT_TRUE(gt::wait_until([&] {
            return js(app, "return window.frames_painted;").get<int>() > painted.get<int>() + 10;
        })) << "the window stopped painting";
        EXPECT_EQ(js(app, R"js(return await window.__SHELL__.invoke("notification:get_active", {});)js"),
                  Json::array());
        EXPECT_EQ(js(app, "return window.notified;"), Json(nullptr)) << "answered before the desktop did";

        // The desktop answers at last, and so does the page's call.
        auto released = control_daemon("Release");
        ASSERT_TRUE(released) << released.error;
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return window.notified;").is_object(); }));
        const Json notified = js(app, "return window.notified;");
        EXPECT_TRUE(notified.contains("id") && notified["id"].is_number_integer()) << notified.dump();
    });
}

// What a page that wants to see others' clicks replaces: every method and global that the
// shell's click script of an earlier build called, and a getter that any event's options read.
constexpr std::string_view spy_script = R"js(
    window.spied = [];
    const spy = (owner, name) => {
      const original = owner[name];
      owner[name] = function (...args) {
        spied.push(name);
        return Reflect.apply(original, this, args);
      };
    };
    spy(Map.prototype, "get");
    spy(Map.prototype, "delete");
    spy(WeakMap.prototype, "get");
    spy(EventTarget.prototype, "dispatchEvent");
    spy(Function.prototype, "call");
    spy(window, "focus");
    Object.defineProperty(Object.prototype, "cancelable", {
      get() { spied.push("cancelable"); return undefined; }, configurable: true,
    });
    return "spying";
)js";

// A notification of the page's, with its click and close heard in window.heard.
std::string notify_script(const std::string& title) {
    return R"js(
        window.heard = window.heard || [];
        return await new Promise((resolve, reject) => {
          const notification = new Notification()js" +
           Json(title).dump() + R"js();
          notification.onclick = () => heard.push(notification.title + " click");
          notification.onshow = () => resolve("shown");
          notification.onerror = () => reject("not shown");
        });
    )js";
}

TEST_F(ServicesTest, AClickReachesTheDocumentThatMadeTheNotificationOnlyWhileTheWindowShowsIt) {
    const auto record = home_ / "notifications.jsonl";
    auto daemon = start_notification_daemon(bus_.get(), {"--record", record.string()});
    ASSERT_TRUE(daemon);
    tovenmark::testing::TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();

    // The daemon's id of the notification with this title, once it has been asked to show it.
    auto desktop_id = [&](const std::string& title) -> std::optional<std::uint32_t> {
        std::optional<std::uint32_t> id;
        gt::wait_until([&] {
            for (const Json& call : recorded_calls(record)) {
                if (call["call"] == "Notify" && call["summary"] == title) id = call["id"].get<std::uint32_t>();
            }
            return id.has_value();
        });
        return id;
    };
    // The user clicks the notification while the window is hidden: the window comes back.
    auto click_while_hidden = [&](AppHandle& app, const std::string& title) {
        auto id = desktop_id(title);
        ASSERT_TRUE(id) << title << " never reached the desktop";
        auto window = app.get_window("main");
        ASSERT_TRUE(window && window->hide());
        ASSERT_TRUE(gt::wait_until([&] { return !gt::window_flags(app, "main")->visible; }));
        auto clicked = control_daemon("InvokeAction", g_variant_new("(us)", *id, "default"));
        ASSERT_TRUE(clicked) << clicked.error;
        EXPECT_TRUE(gt::wait_until([&] {
            auto flags = gt::window_flags(app, "main");
            return flags->visible && flags->mapped && !flags->minimized;
        })) << "the click on " << title << " did not show the window";
    };
    auto go_to = [&](AppHandle& app, const std::string& address, const std::string& title) {
        auto window = app.get_window("main");
        auto target = shell::url::Url::parse(address);
        ASSERT_TRUE(window && target);
        ASSERT_TRUE(window->navigate(*target));
        ASSERT_TRUE(gt::wait_until([&] {
            return js(app, "return [location.href, document.readyState];") == Json::array({address, "complete"});
        })) << "the window never showed " << address;
        ASSERT_EQ(js(app, "return typeof window.heard;"), Json("undefined")) << "a document of its own";
        ASSERT_EQ(js(app, spy_script), Json("spying"));
    };

    // A click brings the window forward, as the program's click handler does.
    std::vector<shell::Service> services = all_services();
    for (shell::Service& service : services) {
        if (std::holds_alternative<shell::services::Notification>(service)) {
            service = shell::services::Notification{[](AppHandle& app, const std::string& label) {
                if (auto window = app.get_window(label)) {
                    (void)window->unminimize();
                    (void)window->show();
                    (void)window->set_focus();
                }
            }};
        }
    }
    run({.services = services, .setup = open_main_window_on("invoke.html"), .body = [&](AppHandle& app) {
        ASSERT_TRUE(gt::wait_for_load(app, "main", 0));
        // While the document that made it is shown, its own handler hears the click.
        ASSERT_EQ(js(app, notify_script("Invoice paid")), Json("shown"));
        ASSERT_EQ(js(app, spy_script), Json("spying"));
        click_while_hidden(app, "Invoice paid");
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return heard;") == Json::array({"Invoice paid click"}); }));
        EXPECT_EQ(js(app, "return spied;"), Json::array()) << "what the page replaced carried the click";

        // Another document of the same origin hears nothing of the notifications of the one
        // before it; its own notification's click comes after, and reaches it.
        ASSERT_EQ(js(app, notify_script("Left behind")), Json("shown"));
        go_to(app, "app://localhost/second.html", "second");
        ASSERT_EQ(js(app, notify_script("Second's own")), Json("shown"));
        click_while_hidden(app, "Left behind");
        click_while_hidden(app, "Second's own");
        EXPECT_TRUE(gt::wait_until([&] { return js(app, "return heard;") == Json::array({"Second's own click"}); }));
        EXPECT_EQ(js(app, "return spied;"), Json::array());

        // A page of another origin hears nothing at all, whatever it replaced.
        go_to(app, server.url("/page/elsewhere"), "elsewhere");
        click_while_hidden(app, "Second's own");
        click_while_hidden(app, "Left behind");
        gt::run_for(1s);  // what a delivery would take, many times over
        EXPECT_EQ(js(app, "return [spied, typeof window.heard];"), Json::array({Json::array(), "undefined"}));
        EXPECT_EQ(js(app, "return location.href;"), Json(server.url("/page/elsewhere")));
    }});
}

}  // namespace
}  // namespace shell_gtk_test
