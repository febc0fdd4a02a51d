// One notifier with several listeners: each hears what becomes of the notifications the notifier
// sent, none hears of another program's, and one that stops listening hears nothing more.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <dbus_test_support.h>
#include <shell/gtk/dbus/notifier.h>

namespace dbus_test {
namespace {

using shell::gtk::dbus::DesktopNotification;
using shell::gtk::dbus::Notifier;

constexpr const char* daemon_path = "/org/freedesktop/Notifications";
constexpr const char* daemon_name = "org.freedesktop.Notifications";

shell::AppConfig program_config() {
    shell::AppConfig config;
    config.product_name = "Tovenmark";
    config.identifier = "io.tovenmark.desktop";
    return config;
}

// What one listener heard, in order: "action <id> <key> <token>", "closed <id>", "gone".
struct Heard {
    // Kept in order of arrival, so comparing the whole vector also catches duplicates and events
    // that should not have come.
    std::vector<std::string> lines;
    // The callbacks capture this object's address, so it must stay in place and outlive the
    // listening. The tests declare it before the handle from listen, which is therefore destroyed
    // first.
    Notifier::Events events() {
        return {
            .action =
                [this](std::uint32_t id, const std::string& key, const std::string& token) {
                    // The token comes last and may be empty: id 7 with key "default" and no token
                    // gives "action 7 default " with a trailing space.
                    lines.push_back("action " + std::to_string(id) + " " + key + " " + token);
                },
            .closed = [this](std::uint32_t id) { lines.push_back("closed " + std::to_string(id)); },
            .daemon_gone = [this] { lines.push_back("gone"); },
        };
    }
};

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so the tests
        // can use the optionals below unchecked.
        ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        desktop_ = private_session_connection();
        ASSERT_TRUE(desktop_);
        daemon_ = StandIn::start(desktop_.get(), NOTIFICATION_DAEMON_STANDIN, daemon_name);
        ASSERT_TRUE(daemon_);
        auto created = Notifier::create(program_config());
        ASSERT_TRUE(created) << created.error();
        notifier_.emplace(std::move(*created));
    }

    // Turns the callback into a return value by spinning until it has run. Failure gives 0, which
    // callers must check, since the expectations here do not stop the test.
    std::uint32_t show(const std::string& summary) {
        std::optional<shell::Result<std::uint32_t>> answer;
        // The "default" action is the key that the test later invokes from the desktop's side.
        notifier_->notify({.summary = summary, .actions = {{"default", "Open"}}},
                          [&](shell::Result<std::uint32_t> id) { answer = std::move(id); });
        EXPECT_TRUE(spin_until([&] { return answer.has_value(); }));
        EXPECT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
        // The first star opens the optional, the second the result inside it.
        return answer && *answer ? **answer : 0;
    }

    // The daemon acts as the user does.
    void desktop_does(const char* method, GVariant* parameters) {
        Reply reply = call(desktop_.get(), daemon_name, daemon_path, "io.tovenmark.testing.NotificationDaemon", method,
                           parameters);
        ASSERT_TRUE(reply) << reply.error;
        sync_with_bus(desktop_.get());
    }

    Object<GDBusConnection> desktop_;
    // Optional so that a test can reset it to make the daemon leave the bus, then start another
    // under the same name.
    std::optional<StandIn> daemon_;
    std::optional<Notifier> notifier_;
};

TEST_F(NotifierTest, EveryListenerHearsOfWhatTheNotifierSentAndNoneOfOthers) {
    Heard first, second;
    auto first_listening = notifier_->listen(first.events());
    auto second_listening = notifier_->listen(second.events());
    const std::uint32_t id = show("Shared");
    ASSERT_NE(id, 0u);

    // Another program's notification on the same daemon.
    Reply other = call(desktop_.get(), daemon_name, daemon_path, daemon_name, "Notify",
                       g_variant_new("(susss@as@a{sv}i)", "Other", 0u, "", "Not ours", "",
                                     g_variant_new_strv(nullptr, 0),
                                     g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
                       G_VARIANT_TYPE("(u)"));
    ASSERT_TRUE(other) << other.error;
    guint32 other_id = 0;
    g_variant_get(other.value.get(), "(u)", &other_id);
    desktop_does("InvokeAction", g_variant_new("(us)", other_id, "default"));

    desktop_does("InvokeActionWithToken", g_variant_new("(uss)", id, "default", "token-1"));
    const std::string action = "action " + std::to_string(id) + " default token-1";
    // The other program's click was sent first, so had it been passed on, it would stand in these
    // lines before or instead of the expected one.
    ASSERT_TRUE(spin_until([&] { return first.lines.size() == 1 && second.lines.size() == 1; }));
    EXPECT_EQ(first.lines, std::vector<std::string>{action});
    EXPECT_EQ(second.lines, std::vector<std::string>{action});

    // The second stops listening: the close reaches the first alone.
    second_listening = {};
    notifier_->close(id);
    ASSERT_TRUE(spin_until([&] { return first.lines.size() == 2; }));
    EXPECT_EQ(first.lines.back(), "closed " + std::to_string(id));
    // Another program's notification closing reaches neither.
    desktop_does("Dismiss", g_variant_new("(uu)", other_id, 2u));
    EXPECT_EQ(second.lines.size(), 1u);
    // Still the action and the close of the notifier's own notification.
    EXPECT_EQ(first.lines.size(), 2u);
}

TEST_F(NotifierTest, TheDaemonLeavingTellsEveryListenerAndTheNextDaemonIsAskedAfresh) {
    Heard first, second;
    auto first_listening = notifier_->listen(first.events());
    auto second_listening = notifier_->listen(second.events());
    ASSERT_NE(show("Before"), 0u);
    daemon_.reset();
    ASSERT_TRUE(spin_until([&] { return first.lines.size() == 1 && second.lines.size() == 1; }));
    // The notification still on show gets no "closed" line of its own: "gone" is all a listener
    // hears.
    EXPECT_EQ(first.lines, std::vector<std::string>{"gone"});
    EXPECT_EQ(second.lines, std::vector<std::string>{"gone"});

    // The notifier is kept and only the daemon is replaced. This one declares markup in bodies,
    // which decides how the next body must be sent.
    daemon_ = StandIn::start(desktop_.get(), NOTIFICATION_DAEMON_STANDIN, daemon_name,
                             {"--capabilities", "body,body-markup"});
    ASSERT_TRUE(daemon_);
    std::optional<shell::Result<std::uint32_t>> answer;
    notifier_->notify({.summary = "After", .body = "a < b"}, [&](shell::Result<std::uint32_t> id) { answer = id; });
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer) << answer->error();
    Reply recorded = call(desktop_.get(), daemon_name, daemon_path, "io.tovenmark.testing.NotificationDaemon",
                          "Recorded", nullptr, G_VARIANT_TYPE("(s)"));
    ASSERT_TRUE(recorded) << recorded.error;
    const char* text = nullptr;
    // The &s format borrows the string from the reply, so text is valid only while recorded lives.
    g_variant_get(recorded.value.get(), "(&s)", &text);
    EXPECT_NE(std::string(text).find("a &lt; b"), std::string::npos) << "the new daemon reads markup: " << text;
}

}  // namespace
}  // namespace dbus_test
