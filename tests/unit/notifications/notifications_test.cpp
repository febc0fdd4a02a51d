// The notification service's commands and rules (shell/detail/notifications.h), with a display
// that records what it is asked and answers when the test says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <shell/detail/notifications.h>

#include "notification_commands.h"

namespace {

using shell::Json;
using shell::Result;
using shell::detail::NotificationDisplay;
using shell::detail::NotificationEvent;
using shell::detail::NotificationKey;
using shell::detail::NotificationOptions;
using shell::detail::NotificationService;

// The two origins the tests speak for. The helpers below default to this one, and a test passes
// the other to show that tags, page-chosen ids, lists and cancels stay within one origin.
constexpr const char* server = "https://app.tovenmark.com";
constexpr const char* staging = "https://staging.tovenmark.com";

// Keeps each show together with its callback, so a test can play the desktop and answer at once,
// later, out of order or with a failure. A show's index in `shows` is the order in which the
// service asked for it, and the tests use that index to answer it and to find its key.
class RecordingDisplay final : public NotificationDisplay {
public:
    struct Show {
        NotificationKey key = 0;
        NotificationOptions options;
        std::optional<NotificationKey> replaces;
        std::function<void(Result<void>)> done;
    };

    void show(NotificationKey key, const NotificationOptions& options, std::optional<NotificationKey> replaces,
              std::function<void(Result<void>)> done) override {
        // The show is recorded before it is answered, because answer() finds the callback by its
        // index in `shows`.
        shows.push_back({key, options, replaces, std::move(done)});
        if (answer_at_once) answer(shows.size() - 1);
    }
    // Only notes the request and never reports the close back to the service. A test that wants
    // the desktop's own report calls closed() itself.
    void close(NotificationKey key) override { closes.push_back(key); }

    // Answers the show of that index, once.
    void answer(std::size_t index, Result<void> result = {}) {
        // A failed ASSERT returns from this helper only; the calling test runs on with the failure
        // recorded.
        ASSERT_LT(index, shows.size());
        ASSERT_TRUE(shows[index].done) << "answered twice";
        // The callback is moved out before it is called because it can come straight back into
        // show(): answering one entry of a batch makes the service show the next. That push_back
        // may reallocate `shows` and move the element whose callback is running.
        auto done = std::move(shows[index].done);
        // A moved-from std::function is left in an unspecified state, so it is cleared by hand to
        // make the "answered twice" check above reliable.
        shows[index].done = nullptr;
        done(std::move(result));
    }

    // True by default, since run() needs its answer before it returns. A test sets it to false to
    // leave shows pending.
    bool answer_at_once = true;
    std::vector<Show> shows;
    std::vector<NotificationKey> closes;
};

// Drives the service as a page would, through its commands by name. What it asks of the desktop
// ends up in `display`, what it tells the pages in `events`, and the command's own answer in the
// value that start() or run() returns.
class NotificationServiceTest : public testing::Test {
protected:
    NotificationServiceTest() {
        service.emplace(NotificationService::create(display, [this](const NotificationEvent& e) { events.push_back(e); }));
        // The commands are kept apart from the service, so they can still be called after
        // service.reset() and their answer then checked.
        for (auto& [name, command] : service->commands()) commands[name] = std::move(command);
    }

    // Calls the command; the answer is empty until the command has answered.
    std::shared_ptr<std::optional<Result<Json>>> start(const std::string& name, Json args,
                                                       const std::string& origin = server,
                                                       const std::string& window = "main") {
        // Shared between the caller and the callback, because the display may answer long after
        // start() has returned.
        auto answer = std::make_shared<std::optional<Result<Json>>>();
        auto it = commands.find(name);
        // An unknown name becomes an ordinary failed answer, so the test reports the missing
        // command instead of calling through the end iterator.
        if (it == commands.end()) {
            *answer = std::unexpected("no command " + name);
            return answer;
        }
        shell::AppHandle app{nullptr};  // the service reads nothing of the application
        shell::Invoke invoke{.command = name, .args = std::move(args), .window_label = window, .origin = origin};
        it->second(app, invoke, [answer](Result<Json> result) { *answer = std::move(result); });
        return answer;
    }
    // Calls a command that must answer at once.
    Result<Json> run(const std::string& name, Json args, const std::string& origin = server,
                     const std::string& window = "main") {
        auto answer = start(name, std::move(args), origin, window);
        // A command still waiting for the display becomes a failure here. An answer that arrives
        // later goes into the shared slot, which nobody reads any more, so a test with pending
        // shows uses start() instead.
        if (!answer->has_value()) return std::unexpected("no answer yet");
        return std::move(**answer);
    }
    Result<Json> notify(Json options, const std::string& origin = server, const std::string& window = "main") {
        return run("notification:notify", {{"options", std::move(options)}}, origin, window);
    }
    Json active(const std::string& origin = server) {
        auto list = run("notification:get_active", Json::object(), origin);
        // A failed call becomes a text that equals no expected list, so the comparison in the test
        // prints the error.
        return list ? *list : Json("failed: " + list.error());
    }

    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::vector<NotificationEvent> events;
    // Optional so that a test can end the service early. It is declared after `display` and
    // `events`, so it is destroyed before them and its event callback never writes into a dead
    // vector.
    std::optional<NotificationService> service;
    std::map<std::string, shell::detail::DeferredShellCommand> commands;
};

TEST_F(NotificationServiceTest, ServesTheSixteenCommandsAndThoseWithNothingToDoAnswerWithoutTheDisplay) {
    std::vector<std::string> names;
    for (const auto& [name, command] : service->commands()) names.push_back(name);
    // The names are compared as a sequence, so a command that is added, dropped or moved shows up
    // here.
    EXPECT_EQ(names, tovenmark::testing::notification_command_names);

    // Each of these commands gets the same arguments and must answer through run(), that is,
    // before the call returns.
    for (const auto& [name, expected] : tovenmark::testing::notification_answers_without_the_display) {
        SCOPED_TRACE(name);
        auto answer = run(name, tovenmark::testing::ignored_notification_arguments());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, expected);
    }
    EXPECT_TRUE(display->shows.empty());
}

TEST_F(NotificationServiceTest, OptionsReachTheDisplayDecodedAndBadOnesFailWithoutShowingAnything) {
    struct Case {
        Json options;
        std::optional<NotificationOptions> decoded;  // nothing: the command fails
    };
    // The table fixes the decoding rules. A null optional field counts as absent, but a null title
    // fails, and the unknown `dir` is ignored. An id must be a whole number in the signed 32-bit
    // range: 2147483647 passes, 2147483648 fails, and 18446744073709551615 must fail too instead
    // of wrapping round to -1.
    const Case cases[] = {
        {{{"title", "Invoice paid"}}, NotificationOptions{.title = "Invoice paid"}},
        {{{"title", "All"},
          {"body", "b"},
          {"icon", "mail-unread"},
          {"tag", "inbox"},
          {"id", 7},
          {"silent", true},
          {"requireInteraction", true},
          {"dir", "rtl"}},
         NotificationOptions{.title = "All",
                             .body = "b",
                             .icon = "mail-unread",
                             .tag = "inbox",
                             .id = 7,
                             .silent = true,
                             .require_interaction = true}},
        {{{"title", "Nulls"}, {"body", nullptr}, {"id", nullptr}, {"silent", nullptr}},
         NotificationOptions{.title = "Nulls"}},
        {{{"title", "Top"}, {"id", 2147483647}}, NotificationOptions{.title = "Top", .id = 2147483647}},
        {{{"title", "Bottom"}, {"id", -2147483648LL}}, NotificationOptions{.title = "Bottom", .id = -2147483648LL}},
        {"a text", std::nullopt},
        {Json::object(), std::nullopt},
        {{{"body", "no title"}}, std::nullopt},
        {{{"title", nullptr}}, std::nullopt},
        {{{"title", 3}}, std::nullopt},
        {{{"title", "t"}, {"body", 3}}, std::nullopt},
        {{{"title", "t"}, {"icon", false}}, std::nullopt},
        {{{"title", "t"}, {"tag", 1}}, std::nullopt},
        {{{"title", "t"}, {"id", 1.5}}, std::nullopt},
        {{{"title", "t"}, {"id", "1"}}, std::nullopt},
        {{{"title", "t"}, {"id", 2147483648LL}}, std::nullopt},
        {{{"title", "t"}, {"id", -2147483649LL}}, std::nullopt},
        {{{"title", "t"}, {"id", 18446744073709551615ULL}}, std::nullopt},
        {{{"title", "t"}, {"silent", "yes"}}, std::nullopt},
        {{{"title", "t"}, {"requireInteraction", 1}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.dump());
        // The display collects shows over all cases, so each case measures its own change: none
        // for a bad one, exactly one for a good one.
        const std::size_t shown_before = display->shows.size();
        auto answer = notify(c.options);
        if (!c.decoded) {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().starts_with("invalid argument `options` for command `notification:notify`: "))
                << answer.error();
            EXPECT_EQ(display->shows.size(), shown_before);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_EQ(display->shows.size(), shown_before + 1);
        const NotificationOptions& got = display->shows.back().options;
        // Compared field by field, so a failure names the field that was decoded wrongly.
        EXPECT_EQ(got.title, c.decoded->title);
        EXPECT_EQ(got.body, c.decoded->body);
        EXPECT_EQ(got.icon, c.decoded->icon);
        EXPECT_EQ(got.tag, c.decoded->tag);
        EXPECT_EQ(got.id, c.decoded->id);
        EXPECT_EQ(got.silent, c.decoded->silent);
        EXPECT_EQ(got.require_interaction, c.decoded->require_interaction);
        // Without an id of its own the page gets one the service picked; this test leaves that
        // value open.
        if (c.decoded->id) {
            EXPECT_EQ(*answer, *c.decoded->id) << "a page's own id is its answer";
        }
    }

    // The lists of batch, cancel and remove_active.
    const std::pair<const char*, Json> bad[] = {
        {"notification:show", Json::object()},
        {"notification:batch", Json::object()},
        {"notification:batch", {{"notifications", "none"}}},
        {"notification:batch", {{"notifications", {{{"title", "fine"}}, {{"title", 2}}}}}},
        {"notification:cancel", Json::object()},
        {"notification:cancel", {{"notifications", {"a"}}}},
        {"notification:cancel", {{"notifications", {1.5}}}},
        {"notification:remove_active", {{"notifications", {{{"tag", "no id"}}}}}},
        {"notification:remove_active", {{"notifications", {18446744073709551615ULL}}}},
    };
    // Taken after the good cases above, so any further show comes from a bad list. The batch of
    // "fine" and a title of 2 matters most: its first entry is valid and must still not be shown,
    // so the whole list has to be decoded before the first show.
    const std::size_t shown_before = display->shows.size();
    for (const auto& [name, args] : bad) {
        SCOPED_TRACE(std::string(name) + " " + args.dump());
        auto answer = run(name, args);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("invalid argument `")) << answer.error();
    }
    EXPECT_EQ(display->shows.size(), shown_before) << "a batch with one bad entry shows none of them";
    EXPECT_TRUE(display->closes.empty());
}

TEST_F(NotificationServiceTest, TheSameIdOrTagReplacesWithinItsOriginAlone) {
    auto inbox = notify({{"title", "3 unread"}, {"tag", "inbox"}});
    auto staging_inbox = notify({{"title", "Staging inbox"}, {"tag", "inbox"}}, staging);
    auto newer = notify({{"title", "4 unread"}, {"tag", "inbox"}});
    auto upload = notify({{"title", "Upload"}, {"id", 5}});
    auto staging_upload = notify({{"title", "Staging upload"}, {"id", 5}}, staging);
    auto done = notify({{"title", "Upload done"}, {"id", 5}, {"icon", "go-up"}});
    ASSERT_TRUE(inbox && staging_inbox && newer && upload && staging_upload && done);
    // This refers to the vector and not to an element, so it stays valid when the later notify()
    // makes the vector grow.
    const auto& shows = display->shows;
    // The indexes follow the calls: 0 and 2 are this origin's inbox, 1 is staging's, 3 and 5 are
    // this origin's id 5, 4 is staging's. So 2 must replace 0 and 5 must replace 3, with nothing
    // crossing between origins.
    ASSERT_EQ(shows.size(), 6u);
    EXPECT_EQ(shows[1].replaces, std::nullopt) << "another origin's tag is its own";
    EXPECT_EQ(shows[2].replaces, shows[0].key);
    EXPECT_EQ(shows[4].replaces, std::nullopt) << "another origin's id is its own";
    EXPECT_EQ(shows[5].replaces, shows[3].key);
    EXPECT_EQ(*done, 5);
    EXPECT_TRUE(display->closes.empty()) << "the display replaces them itself";
    EXPECT_TRUE(events.empty()) << "the pages know that they replaced them";

    // An entry has `tag` and `icon` only if the page gave them, while `body` is listed even when
    // empty.
    EXPECT_EQ(active(), (Json::array({{{"id", *newer}, {"title", "4 unread"}, {"body", ""}, {"tag", "inbox"}},
                                      {{"id", 5}, {"title", "Upload done"}, {"body", ""}, {"icon", "go-up"}}})));
    EXPECT_EQ(active(staging), (Json::array({{{"id", *staging_inbox}, {"title", "Staging inbox"}, {"body", ""},
                                              {"tag", "inbox"}},
                                             {{"id", 5}, {"title", "Staging upload"}, {"body", ""}}})));

    // A tag names one and an id another: the first takes the place, the other goes from the desktop.
    auto both = notify({{"title", "Both"}, {"tag", "inbox"}, {"id", 5}});
    ASSERT_TRUE(both);
    // A show can name only one notification to replace. The tag wins, so shows[2] is replaced in
    // place, and shows[5], which held id 5, has to be closed by a separate call.
    EXPECT_EQ(display->shows.back().replaces, shows[2].key);
    EXPECT_EQ(display->closes, std::vector<NotificationKey>{shows[5].key});
    EXPECT_EQ(active(), (Json::array({{{"id", 5}, {"title", "Both"}, {"body", ""}, {"tag", "inbox"}}})));
}

TEST_F(NotificationServiceTest, PickedIdsPassOverThoseInUseAndKeysAreNeverShared) {
    // With 2 taken by the page, the service picks 1, then 3. Staging then gets 4 and not 1, so the
    // picking does not start again for another origin.
    ASSERT_EQ(notify({{"title", "Own"}, {"id", 2}}), Json(2));
    EXPECT_EQ(notify({{"title", "First"}}), Json(1));
    EXPECT_EQ(notify({{"title", "Second"}}), Json(3)) << "2 is the page's";
    EXPECT_EQ(notify({{"title", "Elsewhere"}}, staging), Json(4));
    std::vector<NotificationKey> keys;
    for (const auto& show : display->shows) keys.push_back(show.key);
    // Sorting puts equal keys side by side, so finding no adjacent pair proves that all of them
    // differ. Keys have to be unique across origins because the display knows a notification by
    // its key alone.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST_F(NotificationServiceTest, CancelAndRemoveActiveCloseTheCallersOwnAndPassOverTheRest) {
    auto one = notify({{"title", "One"}, {"body", "1"}, {"tag", "t1"}});
    auto two = notify({{"title", "Two"}, {"body", "2"}});
    auto three = notify({{"title", "Three"}, {"id", 77}});
    auto elsewhere = notify({{"title", "Other origin"}, {"id", 77}}, staging);
    ASSERT_TRUE(one && two && three && elsewhere);

    // 12345 belongs to nothing. It is passed over and the command still succeeds, with `one`
    // closed.
    ASSERT_EQ(run("notification:cancel", {{"notifications", {*one, 12345}}}), Json(nullptr));
    ASSERT_EQ(run("notification:remove_active", {{"notifications", {{{"id", 77}}}}}), Json(nullptr));
    // shows[0] is "One", closed by cancel, and shows[2] is "Three" with id 77, closed by
    // remove_active. Staging's id 77 is shows[3] and must not appear.
    EXPECT_EQ(display->closes, (std::vector<NotificationKey>{display->shows[0].key, display->shows[2].key}));
    EXPECT_EQ(active(), (Json::array({{{"id", *two}, {"title", "Two"}, {"body", "2"}}})));
    EXPECT_EQ(active(staging).size(), 1u) << "another origin's id 77 stays";

    // The command succeeds although it closes nothing, so the caller's answer is the same as for
    // an unknown id.
    ASSERT_TRUE(run("notification:cancel", {{"notifications", {*two}}}, staging));
    EXPECT_EQ(active().size(), 1u) << "another origin can't close what this one showed";
    EXPECT_EQ(display->closes.size(), 2u);

    // What the desktop says afterwards of one the page closed itself is not the page's to hear.
    service->closed(display->shows[0].key);
    // The cancel already dropped the entry, so the desktop's late report matches nothing and no
    // event goes out.
    EXPECT_TRUE(events.empty());
}

TEST_F(NotificationServiceTest, AnAnswerThatComesLaterLeavesTheOtherCommandsAnswering) {
    auto first = notify({{"title", "Before"}, {"tag", "sync"}});
    ASSERT_TRUE(first);
    // From here each show waits for the test. The indexes used below are 0 "Before", 1 "Held", 2
    // and 3 the batch's "A" and "B", 4 "C" and 5 "Late".
    display->answer_at_once = false;

    auto held = start("notification:notify", {{"options", {{"title", "Held"}, {"tag", "sync"}}}});
    auto batch = start("notification:batch", {{"notifications", {{{"title", "A"}}, {{"title", "B"}}}}});
    EXPECT_FALSE(held->has_value());
    EXPECT_FALSE(batch->has_value());
    ASSERT_EQ(display->shows.size(), 3u) << "a batch shows the next only once the one before is shown";
    EXPECT_EQ(active().size(), 1u) << "nothing is listed before the display has shown it";

    // The batch goes on as the display answers, in order.
    display->answer(2);
    // "B" is asked for from inside the answer to "A", so it is already recorded when answer(2)
    // returns.
    ASSERT_EQ(display->shows.size(), 4u);
    EXPECT_EQ(display->shows[3].options.title, "B");
    EXPECT_FALSE(batch->has_value());
    display->answer(3);
    ASSERT_TRUE(batch->has_value());
    ASSERT_TRUE(**batch) << (*batch)->error();
    // A batch answers with one id for each entry, and only after its last one is shown.
    EXPECT_EQ((**batch)->size(), 2u);

    // A failure keeps what it would have replaced.
    display->answer(1, std::unexpected(std::string("the desktop said no")));
    ASSERT_TRUE(held->has_value());
    ASSERT_FALSE(**held);
    EXPECT_EQ((*held)->error(), "Couldn't show the notification: the desktop said no");
    Json titles = Json::array();
    for (const Json& entry : active()) titles.push_back(entry["title"]);
    // "Held" had the same tag as "Before". The old entry is given up only when the new show
    // succeeds, so the refusal leaves "Before" listed, and the batch shown in the meantime is
    // unaffected.
    EXPECT_EQ(titles, (Json::array({"Before", "A", "B"})));

    // A batch stops at its first failure and fails with its text.
    auto failing = start("notification:batch", {{"notifications", {{{"title", "C"}}, {{"title", "D"}}}}});
    display->answer(4, std::unexpected(std::string("no room")));
    ASSERT_TRUE(failing->has_value());
    ASSERT_FALSE(**failing);
    EXPECT_EQ((*failing)->error(), "Couldn't show the notification: no room");
    // "C" was the fifth show; after its failure "D" is never asked for.
    EXPECT_EQ(display->shows.size(), 5u);

    // An answer after the service is gone fails the command, and so does every later call.
    auto late = start("notification:notify", {{"options", {{"title", "Late"}}}});
    // The service ends while "Late" is pending, but the display still holds its callback. That
    // callback has to notice the end and fail the command, so the page isn't left without an
    // answer.
    service.reset();
    display->answer(5);
    ASSERT_TRUE(late->has_value());
    ASSERT_FALSE(**late);
    EXPECT_EQ((*late)->error(), "Notifications aren't available any more.");
    auto after = notify({{"title", "After"}});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "Notifications aren't available any more.");
}

TEST_F(NotificationServiceTest, EventsGoToTheWindowAndPageThatShowedTheNotification) {
    auto mine = notify({{"title", "Main's"}}, server, "main");
    auto theirs = notify({{"title", "Second's"}}, staging, "second");
    auto third = notify({{"title", "Third"}}, server, "main");
    ASSERT_TRUE(mine && theirs && third);
    const NotificationKey main_key = display->shows[0].key;
    const NotificationKey second_key = display->shows[1].key;
    // Taken while the service lives and used again after its end, further down.
    auto reports = service->reports();

    reports.clicked(second_key, "token-1");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NotificationEvent::Kind::Click);
    EXPECT_EQ(events[0].window_label, "second");
    EXPECT_EQ(events[0].id, *theirs);
    EXPECT_EQ(events[0].activation_token, "token-1");
    EXPECT_EQ(active(staging).size(), 1u) << "a click leaves the notification shown";

    // The first report sends the event and drops the entry. The three calls after it find no entry
    // for their key, so the count goes from one event to two and no further.
    reports.closed(second_key);
    reports.closed(second_key);   // the desktop said it twice
    reports.clicked(second_key);  // and a closed one hears nothing more
    reports.clicked(4242);        // not the service's
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, NotificationEvent::Kind::Close);
    EXPECT_EQ(events[1].window_label, "second");
    EXPECT_EQ(events[1].id, *theirs);
    EXPECT_EQ(active(staging), Json::array());

    // The desktop's notification service went away and took the rest with it.
    service->closed_all();
    // Two are left, both of the main window, and each gets its own Close event, in the order they
    // were shown.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].window_label, "main");
    EXPECT_EQ(events[2].id, *mine);
    EXPECT_EQ(events[3].id, *third);
    EXPECT_EQ(events[3].kind, NotificationEvent::Kind::Close);
    EXPECT_EQ(active(), Json::array());

    // The page hears of it through one script call, which names the document that made it.
    EXPECT_EQ(shell::detail::notification_event_script(events[0]),
              "window.__SHELL_NOTIFICATIONS__&&window.__SHELL_NOTIFICATIONS__.dispatch(\"\"," + theirs->dump() +
                  ",\"click\");");
    // These notifications were made without a `document` argument, so the first argument of
    // dispatch is an empty text. The && keeps the script from failing in a page that has no such
    // object.
    EXPECT_EQ(shell::detail::notification_event_script(events[3]),
              "window.__SHELL_NOTIFICATIONS__&&window.__SHELL_NOTIFICATIONS__.dispatch(\"\"," + third->dump() +
                  ",\"close\");");

    // Reports outlive the service harmlessly.
    service.reset();
    // The report must cope with the service being gone: no event is added and nothing of the
    // service is touched.
    reports.clicked(main_key);
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(NotificationServiceTest, EventsNameTheDocumentThatMadeTheNotification) {
    // The document token comes from the page and ends up inside a script, so this one carries a
    // quote. The script expected below has it escaped as \" and leaves the rest as it is.
    auto made = run("notification:notify", {{"options", {{"title", "Mine"}}}, {"document", "4f1c\"</script>"}});
    ASSERT_TRUE(made) << made.error();
    // A batch takes the token once, beside its list, and it holds for the notifications the batch
    // makes.
    auto other = run("notification:batch", {{"notifications", {{{"title", "Batch"}}}}, {"document", "b2"}}, staging);
    ASSERT_TRUE(other) << other.error();
    service->clicked(display->shows[0].key, "token");
    service->closed(display->shows[1].key);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].origin, server);
    EXPECT_EQ(events[0].document, "4f1c\"</script>");
    EXPECT_EQ(events[1].origin, staging);
    EXPECT_EQ(events[1].document, "b2");
    EXPECT_EQ(shell::detail::notification_event_script(events[0]),
              "window.__SHELL_NOTIFICATIONS__&&window.__SHELL_NOTIFICATIONS__.dispatch(\"4f1c\\\"</script>\"," +
                  made->dump() + ",\"click\");");

    // A token that isn't a short text is refused, and nothing shows.
    const std::size_t shown = display->shows.size();
    // A number, a text of 129 characters and an object: the wrong type and too great a length are
    // refused with the same kind of error.
    for (const Json& bad : {Json(3), Json(std::string(129, 'a')), Json::object()}) {
        auto answer = run("notification:notify", {{"options", {{"title", "t"}}}, {"document", bad}});
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("invalid argument `document`")) << answer.error();
    }
    EXPECT_EQ(display->shows.size(), shown);
}

TEST_F(NotificationServiceTest, TitlesAndBodiesAreCutOnACharacterBoundaryToWhatADesktopShows) {
    // One character of three bytes in UTF-8. It counts as a single character towards the limit.
    const std::string ellipsis = "\xE2\x80\xA6";
    auto times = [](std::string_view text, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += text;
        return out;
    };
    struct Case {
        const char* name;
        std::string title, body;
        std::string shown_title, shown_body;
    };
    // The limits are 256 characters for a title and 4096 for a body, counted in characters and not
    // bytes: 256 two-byte characters pass whole. A longer text keeps one character less than the
    // limit and ends in the ellipsis, so 257 become 255 plus one. In the four-byte case, 254 + 2 +
    // 1 = 257 characters become 254, one whole four-byte character and the ellipsis.
    const Case cases[] = {
        {"within the sizes", times("a", 256), times("b", 4096), times("a", 256), times("b", 4096)},
        {"one character over", times("a", 257), times("b", 4097), times("a", 255) + ellipsis,
         times("b", 4095) + ellipsis},
        {"two-byte characters within", times("\xC3\xA9", 256), "", times("\xC3\xA9", 256), ""},
        {"two-byte characters over", times("\xC3\xA9", 300), "", times("\xC3\xA9", 255) + ellipsis, ""},
        {"a four-byte character at the edge", times("a", 254) + "\xF0\x9F\x93\xA8\xF0\x9F\x93\xA8x", "",
         times("a", 254) + "\xF0\x9F\x93\xA8" + ellipsis, ""},
        {"three-byte characters in the body", "t", times("\xE2\x82\xAC", 5000), "t",
         times("\xE2\x82\xAC", 4095) + ellipsis},
        {"a megabyte of body", "t", std::string(1 << 20, 'x'), "t", std::string(4095, 'x') + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(notify({{"title", c.title}, {"body", c.body}}));
        EXPECT_EQ(display->shows.back().options.title, c.shown_title);
        EXPECT_EQ(display->shows.back().options.body, c.shown_body);
        // A copy, because active() returns a temporary that is gone at the end of this line.
        const Json listed = active().back();
        EXPECT_EQ(listed["title"], c.shown_title) << "what is kept is what is shown";
        EXPECT_EQ(listed["body"], c.shown_body);
        // Cancelled so that the next case starts with an empty list and its own entry is the one
        // at the back.
        ASSERT_TRUE(run("notification:cancel", {{"notifications", {listed["id"]}}}));
    }
}

TEST_F(NotificationServiceTest, PastTheBoundAWindowsOldestCloseOnTheDesktopAndTheirPagesHearIt) {
    const std::size_t bound = shell::detail::max_open_per_window;
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < bound; ++i) {
        // requireInteraction is set to show that even such notifications count towards the bound
        // and can be closed by it.
        auto id = notify({{"title", "Message " + std::to_string(i)}, {"requireInteraction", true}});
        ASSERT_TRUE(id);
        ids.push_back(id->get<std::int64_t>());
    }
    // The same origin but another window, which has a count of its own, so the main window stays
    // exactly at its bound.
    ASSERT_TRUE(notify({{"title", "Elsewhere"}}, server, "second"));
    EXPECT_TRUE(display->closes.empty()) << "within the bound nothing closes";

    // Another of the window's own tag takes its place and closes nothing.
    ASSERT_TRUE(notify({{"title", "Tagged"}, {"tag", "chat"}}));
    // "Tagged" is one more than the bound, so the window's oldest, shows[0], closes. "Tagged
    // again" replaces it and leaves the count alone; "One more" then pushes out shows[1].
    EXPECT_EQ(display->closes, std::vector<NotificationKey>{display->shows[0].key});
    ASSERT_TRUE(notify({{"title", "Tagged again"}, {"tag", "chat"}}));
    EXPECT_EQ(display->closes.size(), 1u);
    ASSERT_TRUE(notify({{"title", "One more"}}));
    EXPECT_EQ(display->closes, (std::vector<NotificationKey>{display->shows[0].key, display->shows[1].key}));

    // Unlike a cancel by the page itself, a close forced by the bound is reported, since the page
    // can't know of it otherwise.
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].kind, NotificationEvent::Kind::Close);
        EXPECT_EQ(events[i].window_label, "main");
        EXPECT_EQ(events[i].id, ids[i]) << "the oldest go first";
    }
    EXPECT_EQ(active().size(), bound + 1) << "the other window's one is of the same origin, and stays";

    // A flood leaves the bound shown, whatever came before.
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(notify({{"title", "Flood"}, {"body", std::string(10000, 'x')}}));
    EXPECT_EQ(active().size(), bound + 1);
    // There were bound + 504 shows: the first messages, "Elsewhere", the two tagged ones, "One
    // more" and 500 of the flood. The closes are the 2 from before and 500 from the flood, which
    // is bound + 504 - 2 - bound = 502.
    EXPECT_EQ(display->closes.size(), display->shows.size() - 2 - bound) << "all but the bound, the other window's and the replaced";
}

}  // namespace
