// The desktop services as pages reach them: notifications through the web Notification
// interface, shown by the desktop's daemon, with the click coming back to the page.
#include <fstream>
#include <iterator>

#include "dbus_test_support.h"
#include "harness.h"
#include "notification_daemon_standin.h"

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

}  // namespace
}  // namespace shell_gtk_test
