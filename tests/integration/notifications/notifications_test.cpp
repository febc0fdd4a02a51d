// The notification service's commands against a notification daemon on the bus.
#include <map>

#include <shell/gtk/dbus/desktop_services.h>

#include "bus_fixture.h"
#include "notification_commands.h"

namespace dbus_test {
namespace {

using shell::Json;
using shell::gtk::dbus::NotificationEvent;
using shell::gtk::dbus::NotificationService;

constexpr const char* server_origin = "https://app.tovenmark.com";

class NotificationTest : public BusTest {
protected:
    void create_service(std::chrono::milliseconds call_timeout = NotificationService::default_call_timeout) {
        auto created = NotificationService::create(
            program_config(), [this](const NotificationEvent& event) { events.push_back(event); }, call_timeout);
        ASSERT_TRUE(created) << created.error();
        service.emplace(std::move(*created));
        for (auto& [name, command] : service->commands()) commands[name] = std::move(command);
    }

    // Calls the command and runs the main loop until it has answered.
    shell::Result<Json> run(const std::string& name, Json args, const std::string& origin = server_origin) {
        auto answer = start(name, std::move(args), origin);
        if (!spin_until([&] { return answer->has_value(); })) return std::unexpected("no answer in time");
        return std::move(**answer);
    }

    // Calls the command and leaves it to answer when it does.
    std::shared_ptr<std::optional<shell::Result<Json>>> start(const std::string& name, Json args,
                                                              const std::string& origin = server_origin) {
        auto answer = std::make_shared<std::optional<shell::Result<Json>>>();
        auto it = commands.find(name);
        if (it == commands.end()) {
            *answer = std::unexpected("no command " + name);
            return answer;
        }
        shell::AppHandle app = fake_app();
        shell::Invoke invoke{.command = name, .args = std::move(args), .window_label = "main", .origin = origin};
        it->second(app, invoke, [answer](shell::Result<Json> result) { *answer = std::move(result); });
        return answer;
    }

    // Every call the daemon stand-in has seen, oldest first.
    nlohmann::json daemon_calls() {
        Reply reply = call(desktop(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "io.tovenmark.testing.NotificationDaemon", "Recorded", nullptr, G_VARIANT_TYPE("(s)"));
        if (!reply) return nlohmann::json::array();
        const char* text = nullptr;
        g_variant_get(reply.value.get(), "(&s)", &text);
        return nlohmann::json::parse(text);
    }
    nlohmann::json daemon_calls_named(const std::string& name) {
        nlohmann::json matching = nlohmann::json::array();
        for (const auto& entry : daemon_calls()) {
            if (entry["call"] == name) matching.push_back(entry);
        }
        return matching;
    }
    // How often the daemon stand-in was asked `method`.
    guint32 daemon_asked(const char* method) {
        Reply reply = call(desktop(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "io.tovenmark.testing.NotificationDaemon", "Asked", g_variant_new("(s)", method),
                           G_VARIANT_TYPE("(u)"));
        guint32 count = 0;
        if (reply) g_variant_get(reply.value.get(), "(u)", &count);
        return count;
    }
    void daemon_control(const char* method, GVariant* parameters) {
        Reply reply = call(desktop(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "io.tovenmark.testing.NotificationDaemon", method, parameters);
        ASSERT_TRUE(reply) << reply.error;
    }

    std::optional<NotificationService> service;
    std::map<std::string, shell::gtk::dbus::NamedDeferredCommand::second_type> commands;
    std::vector<NotificationEvent> events;
};

Json notify_args(Json options) { return Json{{"options", std::move(options)}}; }

TEST_F(NotificationTest, ServesTheSixteenCommands) {
    create_service();
    std::vector<std::string> names;
    for (const auto& [name, command] : commands) names.push_back(name);
    EXPECT_EQ(names, tovenmark::testing::notification_command_names);
}

TEST_F(NotificationTest, NotifyReachesTheDaemonWithTitleAndBody) {
    auto daemon = start_notification_daemon();
    ASSERT_TRUE(daemon);
    create_service();
    // Plain text goes unchanged to a daemon that reads no markup.
    auto id = run("notification:notify", notify_args({{"title", "Invoice paid"}, {"body", "Invoice <42> & co"}}));
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(id->is_number_integer());

    auto notified = daemon_calls_named("Notify");
    ASSERT_EQ(notified.size(), 1u);
    const auto& call = notified[0];
    EXPECT_EQ(call["app_name"], "Tovenmark");
    EXPECT_EQ(call["summary"], "Invoice paid");
    EXPECT_EQ(call["body"], "Invoice <42> & co");
    EXPECT_EQ(call["replaces_id"], 0);
    EXPECT_EQ(call["expire_timeout"], -1);
    EXPECT_EQ(call["app_icon"], "io.tovenmark.desktop");
    EXPECT_EQ(call["hints"]["desktop-entry"], "'io.tovenmark.desktop'");
    EXPECT_EQ(call["actions"][0], "default") << "a click on the notification must be reported";

    // "show" is the same command under another name.
    auto shown = run("notification:show", notify_args({{"title", "Second"}}));
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_NE(*shown, *id);
    EXPECT_EQ(daemon_calls_named("Notify").size(), 2u);
}

TEST_F(NotificationTest, BodiesAreEscapedForDaemonsThatReadMarkup) {
    auto daemon = start_notification_daemon({"--capabilities", "actions,body,body-markup"});
    ASSERT_TRUE(daemon);
    create_service();
    ASSERT_TRUE(run("notification:notify", notify_args({{"title", "<b>Title</b>"}, {"body", "<b>5 & 6</b>"}})));
    auto notified = daemon_calls_named("Notify");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0]["body"], "&lt;b&gt;5 &amp; 6&lt;/b&gt;");
    EXPECT_EQ(notified[0]["summary"], "<b>Title</b>") << "summaries are never markup";
}

TEST_F(NotificationTest, OptionsShapeTheNotification) {
    auto daemon = start_notification_daemon();
    ASSERT_TRUE(daemon);
    create_service();
    struct Case {
        Json options;
        std::string icon;
        int expire;
        bool suppress_sound;
    };
    const Case cases[] = {
        {{{"title", "Named icon"}, {"icon", "mail-unread"}}, "mail-unread", -1, false},
        {{{"title", "Icon address"}, {"icon", "https://app.tovenmark.com/icon.png"}},
         "io.tovenmark.desktop",
         -1,
         false},
        {{{"title", "Local file"}, {"icon", "file:///etc/passwd"}}, "io.tovenmark.desktop", -1, false},
        {{{"title", "Stays"}, {"requireInteraction", true}}, "io.tovenmark.desktop", 0, false},
        {{{"title", "Quiet"}, {"silent", true}}, "io.tovenmark.desktop", -1, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.options.dump());
        ASSERT_TRUE(run("notification:notify", notify_args(c.options)));
        auto notified = daemon_calls_named("Notify");
        ASSERT_EQ(notified.size(), i + 1);
        EXPECT_EQ(notified[i]["app_icon"], c.icon);
        EXPECT_EQ(notified[i]["expire_timeout"], c.expire);
        EXPECT_EQ(notified[i]["hints"].contains("suppress-sound"), c.suppress_sound);
    }
}

TEST_F(NotificationTest, ActiveNotificationsCanBeListedAndCancelled) {
    auto daemon = start_notification_daemon();
    ASSERT_TRUE(daemon);
    create_service();
    auto first = run("notification:notify", notify_args({{"title", "One"}, {"body", "1"}, {"tag", "t1"}}));
    auto second = run("notification:notify", notify_args({{"title", "Two"}, {"body", "2"}}));
    auto third = run("notification:notify", notify_args({{"title", "Three"}, {"id", 77}}));
    auto elsewhere =
        run("notification:notify", notify_args({{"title", "Other origin"}}), "https://staging.tovenmark.com");
    ASSERT_TRUE(first && second && third && elsewhere);
    EXPECT_EQ(*third, 77) << "a caller's own id is kept";

    auto active = run("notification:get_active", Json::object());
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(*active, (Json::array({{{"id", *first}, {"title", "One"}, {"body", "1"}, {"tag", "t1"}},
                                     {{"id", *second}, {"title", "Two"}, {"body", "2"}},
                                     {{"id", 77}, {"title", "Three"}, {"body", ""}}})))
        << "only the calling origin's notifications, oldest first";

    // cancel takes ids; remove_active takes ids or {id} objects. Unknown ids pass.
    ASSERT_TRUE(run("notification:cancel", {{"notifications", {*first, 12345}}}));
    ASSERT_TRUE(run("notification:remove_active", {{"notifications", {{{"id", 77}}}}}));
    active = run("notification:get_active", Json::object());
    ASSERT_TRUE(active);
    ASSERT_EQ(active->size(), 1u);
    EXPECT_EQ((*active)[0]["id"], *second);
    // The desktop is told without the command waiting for it.
    EXPECT_TRUE(spin_until([&] { return daemon_calls_named("CloseNotification").size() == 2u; }));

    // Another origin can't close what this one showed.
    ASSERT_TRUE(run("notification:cancel", {{"notifications", {*second}}}, "https://staging.tovenmark.com"));
    EXPECT_EQ(run("notification:get_active", Json::object())->size(), 1u);
}

TEST_F(NotificationTest, SameTagOrIdReplacesTheNotificationShown) {
    auto daemon = start_notification_daemon();
    ASSERT_TRUE(daemon);
    create_service();
    ASSERT_TRUE(run("notification:notify", notify_args({{"title", "3 unread"}, {"tag", "inbox"}})));
    ASSERT_TRUE(run("notification:notify", notify_args({{"title", "4 unread"}, {"tag", "inbox"}})));
    ASSERT_TRUE(run("notification:notify", notify_args({{"title", "Upload"}, {"id", 5}})));
    ASSERT_TRUE(run("notification:notify", notify_args({{"title", "Upload done"}, {"id", 5}})));
    auto notified = daemon_calls_named("Notify");
    ASSERT_EQ(notified.size(), 4u);
    EXPECT_EQ(notified[1]["replaces_id"], notified[0]["id"]);
    EXPECT_EQ(notified[3]["replaces_id"], notified[2]["id"]);
    auto active = run("notification:get_active", Json::object());
    ASSERT_TRUE(active);
    ASSERT_EQ(active->size(), 2u);
    EXPECT_EQ((*active)[0]["title"], "4 unread");
    EXPECT_EQ((*active)[1]["title"], "Upload done");
}

TEST_F(NotificationTest, BatchShowsEachInOrder) {
    auto daemon = start_notification_daemon();
    ASSERT_TRUE(daemon);
    create_service();
    auto ids = run("notification:batch", {{"notifications", {{{"title", "A"}}, {{"title", "B"}}}}});
    ASSERT_TRUE(ids) << ids.error();
    ASSERT_EQ(ids->size(), 2u);
    auto notified = daemon_calls_named("Notify");
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[0]["summary"], "A");
    EXPECT_EQ(notified[1]["summary"], "B");
}

TEST_F(NotificationTest, DesktopClicksAndClosesBecomeEvents) {
    auto daemon = start_notification_daemon();
    ASSERT_TRUE(daemon);
    create_service();
    auto id = run("notification:notify", notify_args({{"title", "Click me"}}));
    ASSERT_TRUE(id);
    const guint32 desktop_id = daemon_calls_named("Notify")[0]["id"];

    daemon_control("InvokeAction", g_variant_new("(us)", desktop_id, "default"));
    ASSERT_TRUE(spin_until([&] { return !events.empty(); })) << "the click never arrived";
    EXPECT_EQ(events[0].kind, NotificationEvent::Kind::Click);
    EXPECT_EQ(events[0].window_label, "main");
    EXPECT_EQ(events[0].id, *id);

    // Dismissed by the user (reason 2): a close event, and it is no longer active.
    daemon_control("Dismiss", g_variant_new("(uu)", desktop_id, 2u));
    ASSERT_TRUE(spin_until([&] { return events.size() == 2; })) << "the close never arrived";
    EXPECT_EQ(events[1].kind, NotificationEvent::Kind::Close);
    EXPECT_EQ(events[1].id, *id);
    EXPECT_EQ(*run("notification:get_active", Json::object()), Json::array());

    // The event reaches the page as a script call, for the document that made it (this caller
    // named none).
    EXPECT_EQ(shell::gtk::dbus::notification_event_script(events[0]),
              "window.__SHELL_NOTIFICATIONS__&&window.__SHELL_NOTIFICATIONS__.dispatch(\"\"," +
                  std::to_string(events[0].id) + ",\"click\");");
}

TEST_F(NotificationTest, ADaemonThatGoesAwayTakesItsNotificationsAndTheNextIsAskedAfresh) {
    auto daemon = start_notification_daemon();
    ASSERT_TRUE(daemon);
    create_service();
    auto id = run("notification:notify", notify_args({{"title", "Before"}, {"body", "a < b"}}));
    ASSERT_TRUE(id);
    daemon->stop();
    ASSERT_TRUE(spin_until([&] { return !events.empty(); })) << "no close for the vanished daemon's notification";
    EXPECT_EQ(events[0].kind, NotificationEvent::Kind::Close);
    EXPECT_EQ(events[0].id, *id);
    EXPECT_EQ(*run("notification:get_active", Json::object()), Json::array());

    // The daemon that follows reads markup: its capabilities are asked again.
    auto next = start_notification_daemon({"--capabilities", "body,body-markup"});
    ASSERT_TRUE(next);
    ASSERT_TRUE(run("notification:notify", notify_args({{"title", "After"}, {"body", "a < b"}})));
    auto notified = daemon_calls_named("Notify");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0]["body"], "a &lt; b");
}

TEST_F(NotificationTest, CommandsWithoutMeaningHereAnswerAsADesktopWithoutTheFeature) {
    create_service();  // no daemon: none of these asks the desktop anything
    for (const auto& [name, expected] : tovenmark::testing::notification_answers_without_the_display) {
        SCOPED_TRACE(name);
        auto answer = run(name, tovenmark::testing::ignored_notification_arguments());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, expected);
    }
}

TEST_F(NotificationTest, BadArgumentsAndAMissingDaemonFailWithOneText) {
    create_service();
    const std::pair<const char*, Json> bad[] = {
        {"notification:notify", Json::object()},
        {"notification:notify", notify_args({{"body", "no title"}})},
        {"notification:notify", notify_args({{"title", 3}})},
        {"notification:notify", notify_args({{"title", "t"}, {"id", 1.5}})},
        {"notification:notify", notify_args({{"title", "t"}, {"id", 4294967296LL}})},
        {"notification:notify", notify_args({{"title", "t"}, {"silent", "yes"}})},
        {"notification:batch", {{"notifications", "none"}}},
        {"notification:cancel", Json::object()},
        {"notification:cancel", {{"notifications", {"a"}}}},
    };
    for (const auto& [name, args] : bad) {
        SCOPED_TRACE(std::string(name) + " " + args.dump());
        auto answer = run(name, args);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("invalid argument `")) << answer.error();
    }

    auto answer = run("notification:notify", notify_args({{"title", "Nobody listens"}}));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Couldn't show the notification: ")) << answer.error();
}

TEST_F(NotificationTest, AHungDaemonIsWaitedForWithoutBlockingAndAnswersWhenItReplies) {
    auto daemon = start_notification_daemon({"--hold", "GetCapabilities,Notify"});
    ASSERT_TRUE(daemon);
    create_service();
    auto first = start("notification:notify", notify_args({{"title", "Held"}}));
    auto second = start("notification:batch", {{"notifications", {{{"title", "Held too"}}, {{"title", "Third"}}}}});
    // The calls returned at once; the answers wait for the desktop, other commands don't.
    EXPECT_FALSE(first->has_value());
    EXPECT_TRUE(run("notification:get_active", Json::object()));
    ASSERT_TRUE(spin_until([&] { return daemon_asked("GetCapabilities") == 1; }));
    EXPECT_FALSE(first->has_value());
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(daemon_asked("GetCapabilities"), 1u) << "one query is out at a time";

    daemon_control("Release", nullptr);
    ASSERT_TRUE(spin_until([&] { return first->has_value() && second->has_value(); }));
    ASSERT_TRUE(**first) << (*first)->error();
    ASSERT_TRUE(**second) << (*second)->error();
    EXPECT_TRUE((**first)->is_number_integer());
    EXPECT_EQ((**second)->size(), 2u);
    EXPECT_EQ(daemon_calls_named("Notify").size(), 3u);
    EXPECT_EQ(run("notification:get_active", Json::object())->size(), 3u);
}

TEST_F(NotificationTest, ADaemonThatNeverAnswersFailsTheCallAtItsTimeLimitWithAClearText) {
    auto daemon = start_notification_daemon({"--hold", "GetCapabilities,Notify"});
    ASSERT_TRUE(daemon);
    create_service(std::chrono::milliseconds(300));
    const std::string no_answer = "Couldn't show the notification: the desktop's notification service didn't answer in time";
    auto answer = run("notification:notify", notify_args({{"title", "Lost"}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), no_answer);
    // The failed query is remembered: the next notification waits for Notify alone.
    answer = run("notification:notify", notify_args({{"title", "Lost too"}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), no_answer);
    EXPECT_EQ(daemon_asked("GetCapabilities"), 1u);
    EXPECT_EQ(daemon_asked("Notify"), 1u);
}

TEST_F(NotificationTest, AFailedCapabilitiesQueryIsNotAskedAgainForEveryNotification) {
    auto daemon = start_notification_daemon({"--fail", "GetCapabilities"});
    ASSERT_TRUE(daemon);
    create_service();
    for (const char* title : {"One", "Two", "Three"}) {
        auto id = run("notification:notify", notify_args({{"title", title}, {"body", "a < b"}}));
        ASSERT_TRUE(id) << id.error();
    }
    EXPECT_EQ(daemon_asked("GetCapabilities"), 1u);
    auto notified = daemon_calls_named("Notify");
    ASSERT_EQ(notified.size(), 3u);
    EXPECT_EQ(notified[2]["body"], "a < b") << "a desktop that can't say counts as reading plain text";
}

TEST_F(NotificationTest, CommandsFailOnceTheServiceIsGone) {
    create_service();
    service.reset();
    auto answer = run("notification:notify", notify_args({{"title", "Late"}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Notifications aren't available any more.");
}

TEST_F(NotificationTest, TheDesktopGetsCutTextsAndTheOldestCloseOnItPastTheBound) {
    auto daemon = start_notification_daemon();
    ASSERT_TRUE(daemon);
    create_service();
    // A title of 300 two-byte characters and a body of a megabyte, as a page may give them.
    std::string title;
    for (int i = 0; i < 300; ++i) title += "\xC3\xA9";
    auto first = run("notification:notify",
                     notify_args({{"title", title}, {"body", std::string(1 << 20, 'x')}, {"requireInteraction", true}}));
    ASSERT_TRUE(first) << first.error();
    auto notified = daemon_calls_named("Notify");
    ASSERT_EQ(notified.size(), 1u);
    const std::string summary = notified[0]["summary"];
    const std::string body = notified[0]["body"];
    EXPECT_EQ(summary, title.substr(0, 255 * 2) + "\xE2\x80\xA6");
    EXPECT_EQ(body, std::string(4095, 'x') + "\xE2\x80\xA6");
    const std::uint32_t oldest = notified[0]["id"];

    for (std::size_t i = 1; i < shell::detail::max_open_per_window; ++i) {
        ASSERT_TRUE(run("notification:notify", notify_args({{"title", "Message " + std::to_string(i)}})));
    }
    EXPECT_EQ(daemon_calls_named("CloseNotification"), Json::array()) << "within the bound nothing closes";
    ASSERT_TRUE(run("notification:notify", notify_args({{"title", "One past the bound"}})));
    ASSERT_TRUE(spin_until([&] { return !daemon_calls_named("CloseNotification").empty(); }));
    EXPECT_EQ(daemon_calls_named("CloseNotification"), (Json::array({{{"call", "CloseNotification"}, {"id", oldest}}})));
    ASSERT_TRUE(spin_until([&] { return !events.empty(); }));
    EXPECT_EQ(events[0].kind, NotificationEvent::Kind::Close) << "its page hears it closed";
    EXPECT_EQ(events[0].id, *first);
    // The desktop's own report of that close is not told again.
    sync_with_bus(desktop());
    spin_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace dbus_test
