// The badge count as a launcher on the bus sees it: com.canonical.Unity.LauncherEntry.Update.
#include <shell/gtk/dbus/desktop_services.h>

#include "bus_fixture.h"
#include "launcher_entry_listener.h"

namespace dbus_test {
namespace {

using shell::Json;
using shell::gtk::dbus::LauncherEntry;

// Calls the badge command's handler directly, with no page or window, and checks the signals that
// come out on the bus.
class BadgeTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // Listening starts before the launcher entry exists, so no Update it sends can be missed.
        listener.emplace(desktop());

        auto entry = LauncherEntry::create(program_config());
        ASSERT_TRUE(entry) << entry.error();
        launcher.emplace(std::move(*entry));
        // run() calls this handler; at(0) throws if the entry offers no command.
        set_badge_count = launcher->commands().at(0).second;
    }
    void TearDown() override { listener.reset(); }

    shell::Result<Json> run(Json args) {
        shell::AppHandle app = fake_app();
        shell::Invoke invoke{.command = "window:set_badge_count",
                             .args = std::move(args),
                             .window_label = "main",
                             .origin = "https://app.tovenmark.com"};
        return set_badge_count(app, invoke);
    }

    // Declared before set_badge_count, so it is destroyed after it: the handler never outlives the
    // entry it came from.
    std::optional<LauncherEntry> launcher;
    shell::detail::ShellCommand set_badge_count;
    std::optional<LauncherEntryListener> listener;
    const std::vector<LauncherUpdate>& updates() const { return listener->updates(); }
};

TEST_F(BadgeTest, CommandIsNamedForTheWindowService) {
    // Fatal on a mismatch, because the next check indexes the first command.
    ASSERT_EQ(launcher->commands().size(), 1u);
    EXPECT_EQ(launcher->commands()[0].first, "window:set_badge_count");
    EXPECT_EQ(launcher->app_uri(), "application://io.tovenmark.desktop.desktop");
}

TEST_F(BadgeTest, UpdateCarriesCountAndVisibilityAndClears) {
    struct Case {
        Json args;
        gint64 count;
        bool visible;
    };
    // Null, a missing key and 0 all clear the badge, as count 0 and not visible. The 7 after a
    // clear shows that the badge comes back, and the last two cases show that a repeated clear
    // still sends its own Update.
    const Case cases[] = {
        {{{"count", 3}}, 3, true}, {{{"count", 120}}, 120, true}, {{{"count", nullptr}}, 0, false},
        {{{"count", 7}}, 7, true}, {Json::object(), 0, false},    {{{"count", 0}}, 0, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.args.dump());
        auto answer = run(c.args);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nullptr);
        // The list grows across the loop: the third case, i = 2, waits for three updates and then
        // reads updates()[2].
        ASSERT_TRUE(spin_until([&] { return updates().size() == i + 1; })) << "no Update signal";
        const LauncherUpdate& update = updates()[i];
        EXPECT_EQ(update.app_uri, "application://io.tovenmark.desktop.desktop");
        EXPECT_EQ(update.path, launcher->object_path());
        EXPECT_TRUE(g_variant_is_object_path(update.path.c_str()));
        EXPECT_EQ(update.count, c.count);
        EXPECT_EQ(update.count_visible, c.visible);
    }
}

TEST_F(BadgeTest, RefusesCountsThatAreNotWholeNumbersOfZeroOrMore) {
    // A negative number, a fraction and three wrong types; "3" and [1] hold a usable number, yet
    // neither is converted.
    const Json bad[] = {Json{{"count", -1}}, Json{{"count", 2.5}}, Json{{"count", "3"}}, Json{{"count", true}},
                        Json{{"count", Json::array({1})}}};
    for (const Json& args : bad) {
        SCOPED_TRACE(args.dump());
        auto answer = run(args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(),
                  "invalid argument `count` for command `window:set_badge_count`: expected a whole number of zero or "
                  "more, or null to clear");
    }
    // None of them sent anything: the first Update to arrive is the next good one.
    ASSERT_TRUE(run({{"count", 9}}));
    // The bus keeps one sender's signals in order, so an Update from a refused call would take
    // index 0 ahead of the 9.
    ASSERT_TRUE(spin_until([&] { return !updates().empty(); }));
    EXPECT_EQ(updates()[0].count, 9);
}

}  // namespace
}  // namespace dbus_test
