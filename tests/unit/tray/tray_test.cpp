// The tray icon, its menu and the menu handler.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/tray.h"

namespace tovenmark::test {
namespace {

using test::PrintTo;

using shell::MenuItem;
using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayIconEvent;

TEST(BuildTrayTest, RegistersTheIconWithItsMenu) {
    TestApp app;
    ASSERT_TRUE(build_tray(app.app));
    EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"create_tray main-tray"});

    auto tray = app.backend->tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, "Tovenmark");
    EXPECT_FALSE(tray->menu_on_left_click);
    ASSERT_TRUE(tray->icon);
    EXPECT_EQ(tray->icon->rgba, test_icon().rgba);
    EXPECT_TRUE(tray->on_event);

    std::vector<std::tuple<MenuItem::Kind, std::string, std::string, bool, bool>> entries;
    for (const auto& item : tray->menu.items) {
        entries.emplace_back(item.kind, item.id, item.label, item.enabled, item.accelerator.has_value());
    }
    using enum MenuItem::Kind;
    EXPECT_EQ(entries, (decltype(entries){{Item, "tray-open", "Open Tovenmark", true, false},
                                          {Item, "change-server", "Change Server\u2026", true, false},
                                          {Separator, "", "", true, false},
                                          {Item, "quit", "Quit Tovenmark", true, false}}));
    EXPECT_EQ(tray->menu.items.at(1).label.size(), 16u);
}

TEST(BuildTrayTest, WithoutADefaultIconSetsNoPicture) {
    auto backend = std::make_shared<shell::testing::RecordingBackend>(shell::BuildOptions{}, shell::Context{});
    shell::AppHandle app = backend->handle();
    ASSERT_TRUE(build_tray(app));
    EXPECT_FALSE(backend->tray()->icon);
}

TEST(BuildTrayTest, PassesTheShellsErrorOn) {
    TestApp app;
    app.backend->fail("create_tray", "no tray on this desktop");
    auto built = build_tray(app.app);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "no tray on this desktop");
}

struct MenuCase {
    std::string id;
    std::vector<std::string> requests;
};

void PrintTo(const MenuCase& row, std::ostream* out) { *out << '"' << row.id << '"'; }

class MenuEventTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuEventTest, RunsTheActionOfTheIdentifier) {
    TestApp app;
    set_start_path(app.state, "/pending");
    app.app.set_menu_handler(handle_menu_event);
    app.backend->clear_requests();

    app.backend->click_menu(GetParam().id);
    EXPECT_EQ(app.backend->requests(), GetParam().requests);
    EXPECT_EQ(pending_start_path(app.state), "/pending");
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, MenuEventTest,
    ::testing::Values(MenuCase{"tray-open", shows_main_window},
                      MenuCase{"change-server", concat({"builtin_url index.html?choose=1",
                                                        "navigate main " + builtin("/index.html?choose=1")},
                                                       shows_main_window)},
                      MenuCase{"quit", {"exit 0"}}, MenuCase{"Quit", {}}, MenuCase{"tray-open ", {}},
                      MenuCase{"", {}}, MenuCase{"open", {}}),
    tovenmark::testing::PrintedCaseName());

TEST(ChangeServerTest, LoadsTheChooserEvenFromTheWebApp) {
    TestApp app(custom_server("https://app.example.com"));
    app.backend->set_current_url("main", url("https://app.example.com/projects"));
    handle_menu_event(app.app, shell::MenuEvent{.id = "change-server"});
    EXPECT_EQ(app.backend->current_url_of("main"), url(builtin("/index.html?choose=1")));
}

TEST(ChangeServerTest, StillShowsTheWindowWhenTheNavigationFails) {
    TestApp app;
    app.backend->fail("navigate main", "busy");
    handle_menu_event(app.app, shell::MenuEvent{.id = "change-server"});
    EXPECT_EQ(app.backend->requests(), concat({"builtin_url index.html?choose=1",
                                               "navigate main " + builtin("/index.html?choose=1")},
                                              shows_main_window));
}

TEST(ChangeServerTest, DoesNothingWithoutAMainWindow) {
    TestApp app(Settings{}, /*with_main_window=*/false);
    handle_menu_event(app.app, shell::MenuEvent{.id = "change-server"});
    EXPECT_TRUE(app.backend->requests().empty());
}

struct IconCase {
    std::string name;
    TrayIconEvent event;
    bool shows;
};

class TrayIconEventTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(TrayIconEventTest, OnlyTheReleaseOfALeftClickShows) {
    TestApp app;
    ASSERT_TRUE(build_tray(app.app));
    app.backend->clear_requests();
    app.backend->click_tray(GetParam().event);
    EXPECT_EQ(app.backend->requests(), GetParam().shows ? shows_main_window : std::vector<std::string>{});
}

using Kind = TrayIconEvent::Kind;
INSTANTIATE_TEST_SUITE_P(
    Events, TrayIconEventTest,
    ::testing::Values(IconCase{"LeftUp", {Kind::Click, MouseButton::Left, MouseButtonState::Up}, true},
                      IconCase{"LeftDown", {Kind::Click, MouseButton::Left, MouseButtonState::Down}, false},
                      IconCase{"RightUp", {Kind::Click, MouseButton::Right, MouseButtonState::Up}, false},
                      IconCase{"MiddleUp", {Kind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
                      IconCase{"DoubleClick", {Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
                      IconCase{"Enter", {Kind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
                      IconCase{"Move", {Kind::Move, MouseButton::Left, MouseButtonState::Up}, false},
                      IconCase{"Leave", {Kind::Leave, MouseButton::Left, MouseButtonState::Up}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tovenmark::test
