// The Windows notification service over the balloons of a notification-area icon
// (shell/win32/notifications.h), with an icon that records what it shows. The icon reports the
// end of a balloon either while it is called or later, as a system may; both must come out alike.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <shell/win32/notifications.h>

#include "recording_host.h"

namespace {

using shell::Json;
using shell::Result;
using shell::win32::Balloon;
using shell::win32::BalloonEvent;
using shell::win32::BalloonHost;
using shell::win32::Notifications;
using tovenmark::testing::RecordingHost;

constexpr const char* server = "https://app.tovenmark.com";

// What the backend was asked to do: bring a window forward, or run a script in its page.
struct Delivery {
    std::string window_label;
    std::string script;  // "" for bringing the window forward
    bool operator==(const Delivery&) const = default;
};
void PrintTo(const Delivery& d, std::ostream* os) { *os << d.window_label << ": " << (d.script.empty() ? "(forward)" : d.script); }

Delivery forward(const std::string& window) { return {window, ""}; }
// The event script for the page; these calls name no document of their own.
Delivery page(const std::string& window, const Json& id, const char* kind) {
    return {window, "window.__SHELL_NOTIFICATIONS__&&window.__SHELL_NOTIFICATIONS__.dispatch(\"\"," + id.dump() +
                        ",\"" + kind + "\");"};
}

class BalloonNotificationsTest : public testing::TestWithParam<bool> {
protected:
    BalloonNotificationsTest()
        : host(GetParam()),
          notifications(std::in_place, host,
                        Notifications::Hooks{
                            .on_click = [this](const std::string& window) { deliveries.push_back(forward(window)); },
                            .run_in_page = [this](const std::string& window,
                                                  const std::string& script) { deliveries.push_back({window, script}); },
                        }) {
        for (auto& [name, command] : notifications->commands()) commands[name] = std::move(command);
    }

    Result<Json> run(const std::string& name, Json args, const std::string& window = "main") {
        Result<Json> answer = std::unexpected(std::string("no answer"));
        shell::AppHandle app{nullptr};
        shell::Invoke invoke{.command = name, .args = std::move(args), .window_label = window, .origin = server};
        commands.at(name)(app, invoke, [&](Result<Json> result) { answer = std::move(result); });
        return answer;
    }
    Result<Json> notify(Json options, const std::string& window = "main") {
        return run("notification:notify", {{"options", std::move(options)}}, window);
    }
    Json active_ids() {
        auto active = run("notification:get_active", Json::object());
        if (!active) return "failed: " + active.error();
        Json ids = Json::array();
        for (const Json& entry : *active) ids.push_back(entry["id"]);
        return ids;
    }

    RecordingHost host;
    std::vector<Delivery> deliveries;
    std::optional<Notifications> notifications;
    std::map<std::string, shell::detail::DeferredShellCommand> commands;
};

INSTANTIATE_TEST_SUITE_P(Hosts, BalloonNotificationsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ReportingDuringTheCall" : "ReportingLater";
                         });

TEST_P(BalloonNotificationsTest, TheBalloonCarriesTheTextsAndAsksForSilenceOrToStay) {
    struct Case {
        Json options;
        Balloon balloon;
    };
    const Case cases[] = {
        {{{"title", "Invoice paid"}, {"body", "No. 42"}, {"icon", "mail-unread"}},
         {.title = "Invoice paid", .body = "No. 42"}},
        {{{"title", "Quiet"}, {"body", "b"}, {"silent", true}}, {.title = "Quiet", .body = "b", .silent = true}},
        {{{"title", "Stays"}, {"body", "b"}, {"requireInteraction", true}},
         {.title = "Stays", .body = "b", .keep = true}},
        // The system shows no balloon without a text.
        {{{"title", "Title alone"}}, {.title = "", .body = "Title alone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.dump());
        ASSERT_TRUE(notify(c.options));
        const Balloon& shown = host.balloons.back();
        EXPECT_EQ(shown.title, c.balloon.title);
        EXPECT_EQ(shown.body, c.balloon.body);
        EXPECT_EQ(shown.silent, c.balloon.silent);
        EXPECT_EQ(shown.keep, c.balloon.keep);
    }
    EXPECT_EQ(host.balloons.size(), std::size(cases));
}

TEST_P(BalloonNotificationsTest, ANewNotificationTakesTheBalloonAndTheEarlierOnesPageHearsItClosed) {
    auto first = notify({{"title", "First"}, {"body", "1"}}, "main");
    auto second = notify({{"title", "Second"}, {"body", "2"}}, "second");
    ASSERT_TRUE(first && second);
    host.deliver();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{page("main", *first, "close")}));
    EXPECT_EQ(active_ids(), Json::array({*second}));

    // One with the same tag replaces it: its page knows, and hears nothing.
    auto tagged = notify({{"title", "3 unread"}, {"body", "b"}, {"tag", "inbox"}}, "second");
    auto retagged = notify({{"title", "4 unread"}, {"body", "b"}, {"tag", "inbox"}}, "second");
    ASSERT_TRUE(tagged && retagged);
    host.deliver();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{page("main", *first, "close"), page("second", *second, "close")}));
    EXPECT_EQ(active_ids(), Json::array({*retagged}));
    EXPECT_EQ(host.balloons.size(), 4u);
    EXPECT_EQ(host.hides, 0);
}

TEST_P(BalloonNotificationsTest, AClickGoesToThePageOfTheBalloonShownThenAndBringsItsWindowForward) {
    auto first = notify({{"title", "First"}, {"body", "1"}}, "main");
    auto second = notify({{"title", "Second"}, {"body", "2"}}, "second");
    ASSERT_TRUE(first && second);
    deliveries.clear();
    host.user_clicks();
    // The window first, so that what the page opens on the click shows; then the balloon is gone.
    EXPECT_EQ(deliveries, (std::vector<Delivery>{forward("second"), page("second", *second, "click"),
                                                 page("second", *second, "close")}));
    EXPECT_EQ(active_ids(), Json::array());
}

TEST_P(BalloonNotificationsTest, ABalloonThatWentAwayWithoutAClickIsClosedOnce) {
    auto id = notify({{"title", "Passing"}, {"body", "b"}});
    ASSERT_TRUE(id);
    host.times_out();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{page("main", *id, "close")}));
    EXPECT_EQ(active_ids(), Json::array());
    EXPECT_EQ(run("notification:cancel", {{"notifications", {*id}}}), Json(nullptr));
    EXPECT_EQ(host.hides, 0) << "nothing to take away";
}

TEST_P(BalloonNotificationsTest, CancellingTheShownOneTakesItsBalloonAwayAndNotAnyLater) {
    auto first = notify({{"title", "First"}, {"body", "1"}});
    auto second = notify({{"title", "Second"}, {"body", "2"}});
    ASSERT_TRUE(first && second);
    deliveries.clear();

    // The earlier one has no balloon any more.
    ASSERT_TRUE(run("notification:cancel", {{"notifications", {*first}}}));
    EXPECT_EQ(host.hides, 0);
    ASSERT_TRUE(run("notification:cancel", {{"notifications", {*second}}}));
    EXPECT_EQ(host.hides, 1);
    EXPECT_FALSE(host.showing);

    // The end of the balloon taken away, however late the system reports it, is not the next one's.
    auto third = notify({{"title", "Third"}, {"body", "3"}});
    ASSERT_TRUE(third);
    host.deliver();
    EXPECT_EQ(deliveries, std::vector<Delivery>{}) << "the page that cancelled knows";
    host.user_clicks();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{forward("main"), page("main", *third, "click"),
                                                 page("main", *third, "close")}));
}

TEST_P(BalloonNotificationsTest, AFailedBalloonFailsTheCommandAndLeavesTheOneShown) {
    auto shown = notify({{"title", "Shown"}, {"body", "b"}});
    ASSERT_TRUE(shown);
    host.failure = "the notification area is not there";
    auto failed = notify({{"title", "Refused"}, {"body", "b"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Couldn't show the notification: the notification area is not there");
    EXPECT_EQ(active_ids(), Json::array({*shown}));

    host.failure.reset();
    host.deliver();
    host.user_clicks();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{forward("main"), page("main", *shown, "click"),
                                                 page("main", *shown, "close")}));
}

TEST_P(BalloonNotificationsTest, TheIconIsLetGoOfWithTheService) {
    ASSERT_TRUE(host.has_handler());
    notifications.reset();
    EXPECT_FALSE(host.has_handler());
    EXPECT_EQ(run("notification:notify", {{"options", {{"title", "Late"}}}}).error(),
              "Notifications aren't available any more.");
}

}  // namespace
