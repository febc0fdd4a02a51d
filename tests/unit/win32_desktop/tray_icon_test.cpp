// The tray icon in Wine's notification area: added and taken away, its callback messages sent
// to its window as the notification area sends them (NOTIFYICON_VERSION_4), its menu chosen
// from with keys as a user would, its return after Explorer restarts, and the balloons' events;
// and the notification icon of a program without a tray.
#include "tray_icon.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace shell;
using namespace shell::win32;

Image small_icon() {
    Image image{16, 16, {}};
    for (int i = 0; i < 16 * 16; ++i) image.rgba.insert(image.rgba.end(), {0x20, 0x60, 0xC0, 0xFF});
    return image;
}

MenuItem item(std::string id, std::string label, bool enabled = true) {
    return MenuItem{.kind = MenuItem::Kind::Item, .id = std::move(id), .label = std::move(label), .enabled = enabled,
                    .accelerator = std::nullopt};
}

MenuItem separator() {
    MenuItem separator;
    separator.kind = MenuItem::Kind::Separator;
    return separator;
}

// Whether the notification area has an icon of this window now: it modifies only icons it has.
bool notification_area_has(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = TrayIcon::icon_id;
    return Shell_NotifyIconW(NIM_MODIFY, &data);
}

// The icon's message as the notification area sends it with NOTIFYICON_VERSION_4.
void send_icon_message(HWND window, UINT event, POINT anchor = {200, 200}) {
    SendMessageW(window, TrayIcon::callback_message, MAKEWPARAM(anchor.x, anchor.y), MAKELPARAM(event, TrayIcon::icon_id));
}

// Keys for the menu that the next message opens: its modal loop reads them from this thread's
// queue, as it would read the user's. The last must close the menu (Enter on an item, Escape).
// (No key may follow the Enter: the menu may choose on the character that the key down makes,
// which comes after every key already queued.)
void queue_keys(HWND window, const std::vector<WPARAM>& keys) {
    for (WPARAM key : keys) PostMessageW(window, WM_KEYDOWN, key, 0);
}

// Drops what the menu left in the queue (a key after the choice, the WM_NULL after the menu).
void drain_queue() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FindWindowW(L"Shell_TrayWnd", nullptr)) GTEST_SKIP() << "this desktop has no notification area";
    }
    void TearDown() override { drain_queue(); }

    std::unique_ptr<TrayIcon> make(TrayIconConfig config) {
        auto icon = TrayIcon::create(
            std::move(config), [this](const TrayIconEvent& event) { icon_events.push_back(event); },
            [this](const MenuEvent& event) { menu_events.push_back(event.id); });
        EXPECT_TRUE(icon) << icon.error();
        return icon ? std::move(*icon) : nullptr;
    }
    static TrayIconConfig config() {
        TrayIconConfig config;
        config.id = "main-tray";
        config.tooltip = "Tovenmark";
        config.icon = small_icon();
        config.menu = Menu{{item("tray-open", "Open Tovenmark"), separator(),
                            item("change-server", "Change Server\u2026"), item("quit", "Quit Tovenmark")}};
        config.menu_on_left_click = false;
        return config;
    }

    std::vector<TrayIconEvent> icon_events;
    std::vector<std::string> menu_events;
};

TEST_F(TrayIconTest, IsInTheNotificationAreaWhileItLives) {
    HWND window = nullptr;
    {
        auto icon = make(config());
        ASSERT_TRUE(icon);
        window = icon->window();
        EXPECT_TRUE(icon->in_tray());
        EXPECT_TRUE(notification_area_has(window));
    }
    EXPECT_FALSE(IsWindow(window));
    // The notification area knows it no more (its window is gone too, so it can't be asked by that).
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = TrayIcon::icon_id;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
}

TEST_F(TrayIconTest, RefusesAMalformedPicture) {
    TrayIconConfig broken = config();
    broken.icon->rgba.resize(10);
    auto icon = TrayIcon::create(std::move(broken), {}, {});
    ASSERT_FALSE(icon);
    EXPECT_NE(icon.error().find("malformed"), std::string::npos) << icon.error();
}

TEST_F(TrayIconTest, ClicksOfTheIconBecomeItsEvents) {
    auto icon = make(config());
    ASSERT_TRUE(icon);
    struct Case {
        UINT message;
        std::optional<TrayIconEvent> event;
    };
    using Kind = TrayIconEvent::Kind;
    const Case cases[] = {
        {NIN_SELECT, TrayIconEvent{Kind::Click, MouseButton::Left, MouseButtonState::Up}},
        {NIN_KEYSELECT, TrayIconEvent{Kind::Click, MouseButton::Left, MouseButtonState::Up}},
        {WM_MBUTTONUP, TrayIconEvent{Kind::Click, MouseButton::Middle, MouseButtonState::Up}},
        {WM_LBUTTONDBLCLK, TrayIconEvent{Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up}},
        // What comes before the release, and the pointer's moves, are no clicks.
        {WM_LBUTTONDOWN, std::nullopt},
        {WM_MOUSEMOVE, std::nullopt},
        {WM_RBUTTONUP, std::nullopt},
    };
    for (const Case& c : cases) {
        icon_events.clear();
        send_icon_message(icon->window(), c.message);
        if (!c.event) {
            EXPECT_TRUE(icon_events.empty()) << c.message;
            continue;
        }
        ASSERT_EQ(icon_events.size(), 1u) << c.message;
        EXPECT_EQ(icon_events[0].kind, c.event->kind) << c.message;
        EXPECT_EQ(icon_events[0].button, c.event->button) << c.message;
        EXPECT_EQ(icon_events[0].button_state, c.event->button_state) << c.message;
    }
    EXPECT_TRUE(menu_events.empty());
}

TEST_F(TrayIconTest, TheContextMenuGivesTheChosenItemsIdentifier) {
    auto icon = make(config());
    ASSERT_TRUE(icon);
    struct Case {
        std::vector<WPARAM> keys;
        std::vector<std::string> chosen;
    };
    const Case cases[] = {
        {{VK_DOWN, VK_RETURN}, {"tray-open"}},
        {{VK_DOWN, VK_DOWN, VK_RETURN}, {"change-server"}},  // over the separator
        {{VK_UP, VK_RETURN}, {"quit"}},
        {{VK_ESCAPE}, {}},  // closed without a choice
    };
    for (const Case& c : cases) {
        menu_events.clear();
        queue_keys(icon->window(), c.keys);
        send_icon_message(icon->window(), WM_CONTEXTMENU);
        drain_queue();
        EXPECT_EQ(menu_events, c.chosen) << c.keys.size() << " keys";
    }
    EXPECT_TRUE(icon_events.empty());
}

// A window whose message WM_APP runs a function: work that reaches the thread while a menu's
// loop runs, as the program's posted tasks do.
struct TaskWindow {
    std::function<void()> task;
    HWND window = nullptr;
    TaskWindow() {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            auto* self = reinterpret_cast<TaskWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (message == WM_APP && self && self->task) {
                self->task();
                return 0;
            }
            return DefWindowProcW(window, message, wparam, lparam);
        };
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"TrayTestTaskWindow";
        RegisterClassExW(&window_class);
        window = CreateWindowExW(0, L"TrayTestTaskWindow", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 window_class.hInstance, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TaskWindow() { DestroyWindow(window); }
};

TEST_F(TrayIconTest, AnIconDestroyedWhileItsMenuIsOpenHearsNothingOfIt) {
    auto icon = make(config());
    ASSERT_TRUE(icon);
    TaskWindow tasks;
    ASSERT_TRUE(tasks.window);
    HWND icon_window = icon->window();
    tasks.task = [&] { icon.reset(); };
    PostMessageW(tasks.window, WM_APP, 0, 0);
    // The keys go to the window that is left: the menu reads them whichever window they are for.
    queue_keys(tasks.window, {VK_DOWN, VK_RETURN});
    send_icon_message(icon_window, WM_CONTEXTMENU);
    drain_queue();
    EXPECT_FALSE(icon);
    EXPECT_FALSE(IsWindow(icon_window));
    EXPECT_TRUE(menu_events.empty());
}

TEST_F(TrayIconTest, ALeftClickOpensTheMenuWhenTheConfigurationSaysSo) {
    TrayIconConfig menu_first = config();
    menu_first.menu_on_left_click = true;
    auto icon = make(std::move(menu_first));
    ASSERT_TRUE(icon);
    queue_keys(icon->window(), {VK_DOWN, VK_RETURN});
    send_icon_message(icon->window(), NIN_SELECT);
    drain_queue();
    EXPECT_EQ(menu_events, std::vector<std::string>{"tray-open"});
    EXPECT_TRUE(icon_events.empty());
}

TEST_F(TrayIconTest, ComesBackWhenTheNotificationAreaIsMadeAgain) {
    auto icon = make(config());
    ASSERT_TRUE(icon);
    // What an Explorer that ended leaves: a notification area without the icon.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = icon->window();
    data.uID = TrayIcon::icon_id;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(notification_area_has(icon->window()));
    SendMessageW(icon->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon->in_tray());
    EXPECT_TRUE(notification_area_has(icon->window()));
}

TEST_F(TrayIconTest, BalloonMessagesBecomeTheBalloonsEvents) {
    auto icon = make(config());
    ASSERT_TRUE(icon);
    std::vector<BalloonEvent> events;
    icon->on_balloon_event([&](BalloonEvent event) { events.push_back(event); });
    using enum BalloonEvent;
    struct Case {
        std::vector<UINT> messages;
        std::vector<BalloonEvent> events;
    };
    const Case cases[] = {
        {{NIN_BALLOONSHOW, NIN_BALLOONUSERCLICK}, {Shown, Clicked}},
        {{NIN_BALLOONSHOW, NIN_BALLOONTIMEOUT}, {Shown, Dismissed}},
        {{NIN_BALLOONSHOW, NIN_BALLOONHIDE}, {Shown, Dismissed}},
        // Once it is gone, nothing more comes of it.
        {{NIN_BALLOONUSERCLICK, NIN_BALLOONHIDE, NIN_BALLOONTIMEOUT, NIN_BALLOONSHOW}, {Clicked}},
    };
    for (const Case& c : cases) {
        events.clear();
        ASSERT_TRUE(icon->show_balloon(Balloon{.title = "New message", .body = "From Ada"}));
        for (UINT message : c.messages) send_icon_message(icon->window(), message);
        EXPECT_EQ(events, c.events) << c.messages.size() << " messages";
    }
    EXPECT_TRUE(icon->in_tray());  // the tray's icon stays after its balloons
}

TEST_F(TrayIconTest, ABalloonInPlaceOfAnotherOrHiddenIsDismissedOnce) {
    auto icon = make(config());
    ASSERT_TRUE(icon);
    std::vector<BalloonEvent> events;
    icon->on_balloon_event([&](BalloonEvent event) { events.push_back(event); });
    // Texts past the system's limits are cut, not refused; a silent one has no sound.
    const std::string long_text(1000, 'x');
    ASSERT_TRUE(icon->show_balloon(Balloon{.title = long_text, .body = long_text, .silent = true}));
    ASSERT_TRUE(icon->show_balloon(Balloon{.title = "Second", .body = ""}));
    EXPECT_EQ(events, std::vector<BalloonEvent>{BalloonEvent::Dismissed});
    icon->hide_balloon();
    icon->hide_balloon();  // none is shown now
    EXPECT_EQ(events, (std::vector<BalloonEvent>{BalloonEvent::Dismissed, BalloonEvent::Dismissed}));
    send_icon_message(icon->window(), NIN_BALLOONHIDE);  // the notification area's late word on it
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(TrayIconTest, ABalloonShownWhenExplorerEndsIsDismissed) {
    auto icon = make(config());
    ASSERT_TRUE(icon);
    std::vector<BalloonEvent> events;
    icon->on_balloon_event([&](BalloonEvent event) { events.push_back(event); });
    ASSERT_TRUE(icon->show_balloon(Balloon{.title = "t", .body = "b"}));
    SendMessageW(icon->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_EQ(events, std::vector<BalloonEvent>{BalloonEvent::Dismissed});
    EXPECT_TRUE(notification_area_has(icon->window()));
}

// The windows of notification icons on this thread.
std::vector<HWND> notification_icon_windows() {
    std::vector<HWND> windows;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring(name) == notification_icon_window_class) {
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

TEST_F(TrayIconTest, TheNotificationIconIsThereOnlyWhileItsBalloonIs) {
    auto host = make_notification_icon(small_icon(), "Tovenmark");
    const auto windows = notification_icon_windows();
    ASSERT_EQ(windows.size(), 1u);
    HWND window = windows[0];
    std::vector<BalloonEvent> events;
    host->on_balloon_event([&](BalloonEvent event) { events.push_back(event); });
    EXPECT_FALSE(notification_area_has(window));
    for (UINT end : {NIN_BALLOONUSERCLICK, NIN_BALLOONTIMEOUT, NIN_BALLOONHIDE}) {
        events.clear();
        ASSERT_TRUE(host->show_balloon(Balloon{.title = "t", .body = "b"}));
        EXPECT_TRUE(notification_area_has(window)) << end;
        send_icon_message(window, NIN_BALLOONSHOW);
        // It has no menu and no clicks of its own.
        send_icon_message(window, NIN_SELECT);
        send_icon_message(window, WM_CONTEXTMENU);
        send_icon_message(window, end);
        EXPECT_FALSE(notification_area_has(window)) << end;
        EXPECT_EQ(events, (std::vector<BalloonEvent>{BalloonEvent::Shown, end == NIN_BALLOONUSERCLICK
                                                                              ? BalloonEvent::Clicked
                                                                              : BalloonEvent::Dismissed}));
    }
    ASSERT_TRUE(host->show_balloon(Balloon{.title = "t", .body = "b"}));
    host->hide_balloon();
    EXPECT_FALSE(notification_area_has(window));
    host.reset();
    EXPECT_TRUE(notification_icon_windows().empty());
}

TEST_F(TrayIconTest, TheNotificationIconOfAMalformedPictureRefusesBalloons) {
    Image broken = small_icon();
    broken.width = 17;
    auto host = make_notification_icon(broken, "Tovenmark");
    auto shown = host->show_balloon(Balloon{.title = "t", .body = "b"});
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().find("malformed"), std::string::npos) << shown.error();
}

}  // namespace
