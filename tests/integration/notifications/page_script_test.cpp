// The notification service's page script in a real web view: the standard Notification interface
// over a window.__SHELL__ that answers as each test says.
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dbus_test_support.h>
#include <shell/gtk/dbus/desktop_services.h>

namespace {

using nlohmann::json;
using shell::gtk::dbus::notification_event_script;
using shell::gtk::dbus::notification_page_script;
using shell::gtk::dbus::NotificationEvent;

// Answers of the fake shell by command: {"ok": value}, {"error": text} or {"pending": true}.
// notification:notify answers 1, 2, 3... unless told otherwise.
json default_answers() {
    return {{"notification:is_permission_granted", {{"ok", true}}},
            {"notification:request_permission", {{"ok", "granted"}}}};
}

std::string fake_shell_script(const json& answers) {
    return "(() => {\n"
           "  const answers = " +
           answers.dump() +
           ";\n"
           "  let nextId = 1;\n"
           "  window.__calls = [];\n"
           "  window.__SHELL__ = {\n"
           "    invoke(command, args) {\n"
           "      window.__calls.push({ command, args: JSON.parse(JSON.stringify(args)) });\n"
           "      const answer = answers[command];\n"
           "      if (answer && 'error' in answer) return Promise.reject(answer.error);\n"
           "      if (answer && answer.pending) return new Promise(() => {});\n"
           "      if (answer && 'ok' in answer) return Promise.resolve(answer.ok);\n"
           "      if (command === 'notification:notify') return Promise.resolve(nextId++);\n"
           "      return Promise.resolve(null);\n"
           "    },\n"
           "  };\n"
           "})();\n";
}

class PageScriptTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (window_) gtk_widget_destroy(window_);
    }

    // A server page whose shell answers as `answers` says, with the page script in place.
    void load(const json& answers = default_answers()) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        for (const std::string& source : {fake_shell_script(answers), std::string(notification_page_script())}) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
        g_object_unref(content);
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);

        bool loaded = false;
        gulong handler = g_signal_connect(view_, "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                              if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                          }),
                                          &loaded);
        webkit_web_view_load_html(view_, "<!doctype html><title>Tovenmark</title><body></body>",
                                  "https://app.tovenmark.com/inbox");
        ASSERT_TRUE(dbus_test::spin_until([&] { return loaded; })) << "the page never loaded";
        g_signal_handler_disconnect(view_, handler);
    }

    // Runs the body of an async function in the page and answers its result as JSON.
    json run(const std::string& body) {
        struct Pending {
            bool done = false;
            std::string result;
            std::string error;
        } pending;
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* pending = static_cast<Pending*>(data);
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    char* text = jsc_value_to_json(value, 0);
                    pending->result = text ? text : "null";
                    g_free(text);
                    g_object_unref(value);
                } else {
                    pending->error = error ? error->message : "unknown error";
                    if (error) g_error_free(error);
                }
                pending->done = true;
            },
            &pending);
        if (!dbus_test::spin_until([&] { return pending.done; })) {
            while (!pending.done) g_main_context_iteration(nullptr, TRUE);
        }
        EXPECT_EQ(pending.error, "") << "in the page:\n" << body;
        return pending.error.empty() ? json::parse(pending.result) : json();
    }

    // What the backend does with a NotificationEvent: the event script in the window's page, for
    // the document that gave `document` with its notifications (by default, the page's own).
    void deliver(NotificationEvent::Kind kind, std::int64_t id, std::optional<std::string> document = {}) {
        if (!document) document = own_document();
        const std::string script = notification_event_script(
            {.kind = kind, .window_label = "main", .id = id, .origin = "https://app.tovenmark.com", .document = *document});
        run(script + "\nreturn null;");
    }

    // The token the page's document gave the shell with its first notification.
    std::string own_document() {
        const json notified = calls("notification:notify");
        if (notified.empty() || !notified[0]["args"]["document"].is_string()) {
            ADD_FAILURE() << "the page gave no document with its notification";
            return {};
        }
        return notified[0]["args"]["document"];
    }

    json calls(const std::string& command) {
        return run("return window.__calls.filter((c) => c.command === " + json(command).dump() + ");");
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

// A promise that settles with the first of the events, and the events seen by then.
constexpr const char* await_first = R"js(
  const firstOf = (target, ...types) => new Promise((resolve) => {
    for (const type of types) target.addEventListener(type, () => resolve(type), { once: true });
  });
)js";

TEST_F(PageScriptTest, ConstructingANotificationShowsIt) {
    load();
    json result = run(std::string(await_first) + R"js(
      const seen = [];
      const n = new Notification("Invoice paid", { body: "Invoice 42", tag: "inv-42", icon: "/icon.png" });
      n.onshow = (event) => seen.push("onshow:" + event.type);
      n.addEventListener("show", () => seen.push("listener"));
      const first = await firstOf(n, "show", "error");
      return { first, seen, title: n.title, body: n.body, tag: n.tag, icon: n.icon,
               isTarget: n instanceof EventTarget, tagName: Object.prototype.toString.call(n) };
    )js");
    EXPECT_EQ(result["first"], "show");
    EXPECT_EQ(result["seen"], json({"onshow:show", "listener"}));
    EXPECT_EQ(result["title"], "Invoice paid");
    EXPECT_EQ(result["body"], "Invoice 42");
    EXPECT_EQ(result["tag"], "inv-42");
    EXPECT_EQ(result["icon"], "https://app.tovenmark.com/icon.png");
    EXPECT_EQ(result["isTarget"], true);
    EXPECT_EQ(result["tagName"], "[object Notification]");

    json notified = calls("notification:notify");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0]["args"]["options"], json({{"title", "Invoice paid"},
                                                    {"body", "Invoice 42"},
                                                    {"tag", "inv-42"},
                                                    {"icon", "https://app.tovenmark.com/icon.png"}}));
    // With the document's own token, which no other document has.
    const json document = notified[0]["args"]["document"];
    ASSERT_TRUE(document.is_string()) << notified[0].dump();
    EXPECT_EQ(document.get<std::string>().size(), 32u);
    EXPECT_EQ(notified[0]["args"].size(), 2u) << notified[0].dump();
    load();
    run("new Notification('Another document'); return null;");
    EXPECT_NE(own_document(), document.get<std::string>());
}

TEST_F(PageScriptTest, ARefusedNotificationFiresErrorInsteadOfThrowing) {
    json answers = default_answers();
    answers["notification:notify"] = {{"error", "Command notification:notify not allowed"}};
    load(answers);
    json result = run(std::string(await_first) + R"js(
      let n;
      try {
        n = new Notification("Refused");
      } catch (error) {
        return { threw: String(error) };
      }
      let handled = false;
      n.onerror = () => { handled = true; };
      const first = await firstOf(n, "show", "error");
      return { first, handled };
    )js");
    EXPECT_EQ(result, json({{"first", "error"}, {"handled", true}}));
}

TEST_F(PageScriptTest, PermissionIsLearnedFromTheShell) {
    struct Case {
        const char* name;
        json is_granted;  // the answer to the query at document start
        json request;     // the answer to requestPermission
        const char* at_load;
        const char* after_request;
    };
    const Case cases[] = {
        {"granted", {{"ok", true}}, {{"ok", "granted"}}, "granted", "granted"},
        {"unknown until asked", {{"pending", true}}, {{"ok", "granted"}}, "default", "granted"},
        {"refused origin", {{"error", "not allowed"}}, {{"error", "not allowed"}}, "denied", "denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json answers = default_answers();
        answers["notification:is_permission_granted"] = c.is_granted;
        answers["notification:request_permission"] = c.request;
        load(answers);
        json result = run(R"js(
          const atLoad = Notification.permission;
          let fromCallback = null;
          const answered = await Notification.requestPermission((state) => { fromCallback = state; });
          return { atLoad, answered, fromCallback, after: Notification.permission };
        )js");
        EXPECT_EQ(result["atLoad"], c.at_load);
        EXPECT_EQ(result["answered"], c.after_request);
        EXPECT_EQ(result["fromCallback"], c.after_request) << "the old callback form";
        EXPECT_EQ(result["after"], c.after_request);
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
}

TEST_F(PageScriptTest, DesktopClicksAndClosesReachTheNotification) {
    load();
    run(std::string(await_first) + R"js(
      window.seen = [];
      window.n = new Notification("Click me");
      n.onclick = () => seen.push("onclick");
      n.onclose = () => seen.push("onclose");
      n.addEventListener("close", () => seen.push("close"));
      await firstOf(n, "show", "error");
      return null;
    )js");
    deliver(NotificationEvent::Kind::Click, 1);
    deliver(NotificationEvent::Kind::Click, 99);  // another page's: nothing here
    deliver(NotificationEvent::Kind::Close, 1);
    deliver(NotificationEvent::Kind::Close, 1);  // already closed
    deliver(NotificationEvent::Kind::Click, 1);  // closed notifications hear nothing more
    EXPECT_EQ(run("return seen;"), json({"onclick", "onclose", "close"}));
}

TEST_F(PageScriptTest, CloseTakesTheNotificationAwayOnce) {
    load();
    json result = run(std::string(await_first) + R"js(
      const n = new Notification("Closing");
      await firstOf(n, "show", "error");
      let closes = 0;
      n.onclose = () => { closes += 1; };
      const closed = firstOf(n, "close");
      n.close();
      n.close();
      await closed;
      await new Promise((resolve) => setTimeout(resolve, 0));
      return { closes };
    )js");
    EXPECT_EQ(result["closes"], 1);
    json cancelled = calls("notification:cancel");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0]["args"], json({{"notifications", {1}}}));
}

TEST_F(PageScriptTest, ASameTagReplacesTheEarlierNotification) {
    load();
    run(std::string(await_first) + R"js(
      window.seen = [];
      const first = new Notification("3 unread", { tag: "inbox" });
      first.onclick = () => seen.push("first clicked");
      first.onclose = () => seen.push("first closed");
      await firstOf(first, "show", "error");
      const second = new Notification("4 unread", { tag: "inbox" });
      second.onclick = () => seen.push("second clicked");
      await firstOf(second, "show", "error");
      return null;
    )js");
    deliver(NotificationEvent::Kind::Click, 1);
    deliver(NotificationEvent::Kind::Click, 2);
    EXPECT_EQ(run("return seen;"), json({"second clicked"})) << "the replaced one is gone without a close event";
}

TEST_F(PageScriptTest, ConstructorChecksItsArgumentsLikeTheStandard) {
    load();
    json result = run(R"js(
      const attempt = (make) => { try { make(); return "no error"; } catch (error) { return error.constructor.name; } };
      return {
        noTitle: attempt(() => new Notification()),
        withoutNew: attempt(() => Notification("x")),
        actions: attempt(() => new Notification("x", { actions: [{ action: "a", title: "A" }] })),
        renotifyWithoutTag: attempt(() => new Notification("x", { renotify: true })),
        badDirection: attempt(() => new Notification("x", { dir: "up" })),
        plain: attempt(() => new Notification("x", { dir: "rtl", data: { a: 1 } })),
        maxActions: Notification.maxActions,
      };
    )js");
    EXPECT_EQ(result, json({{"noTitle", "TypeError"},
                            {"withoutNew", "TypeError"},
                            {"actions", "TypeError"},
                            {"renotifyWithoutTag", "TypeError"},
                            {"badDirection", "TypeError"},
                            {"plain", "no error"},
                            {"maxActions", 0}}));
}

TEST_F(PageScriptTest, AnEventReachesOnlyItsDocumentAndNothingThePageReplacedCarriesIt) {
    load();
    run(std::string(await_first) + R"js(
      window.seen = [];
      window.n = new Notification("Click me");
      n.onclick = () => seen.push("onclick");
      n.addEventListener("click", () => seen.push("listener"));
      await firstOf(n, "show", "error");
      // What a page may replace: the methods and globals a click would otherwise go through.
      window.spied = [];
      const spy = (owner, name) => {
        const original = owner[name];
        owner[name] = function (...args) { spied.push(name); return Reflect.apply(original, this, args); };
      };
      for (const name of ["get", "has", "delete", "set"]) spy(Map.prototype, name);
      spy(WeakMap.prototype, "get");
      spy(EventTarget.prototype, "dispatchEvent");
      spy(Event.prototype, "preventDefault");
      spy(Function.prototype, "call");
      spy(Function.prototype, "apply");
      spy(window, "focus");
      for (const key of ["bubbles", "cancelable", "composed"]) {
        Object.defineProperty(Object.prototype, key, { get() { spied.push(key); return undefined; }, configurable: true });
      }
      const OwnEvent = window.Event;
      window.Event = function (...args) { spied.push("Event"); return new OwnEvent(...args); };
      return null;
    )js");
    // Another document's token (one the window showed before, or shows after) reaches nothing.
    deliver(NotificationEvent::Kind::Click, 1, "0123456789abcdef0123456789abcdef");
    deliver(NotificationEvent::Kind::Click, 1, "");
    deliver(NotificationEvent::Kind::Close, 1, "another document");
    EXPECT_EQ(run("return { seen, spied };"), json({{"seen", json::array()}, {"spied", json::array()}}));
    // Its own reaches the notification, and nothing the page replaced sees it on the way.
    deliver(NotificationEvent::Kind::Click, 1);
    EXPECT_EQ(run("return { seen, spied };"), json({{"seen", {"onclick", "listener"}}, {"spied", json::array()}}));
}

TEST_F(PageScriptTest, TextsGoToTheShellCutToWhatADesktopShowsOnACharacterBoundary) {
    struct Case {
        const char* name;
        std::string title_script;   // an expression of the page's title
        std::string sent_script;    // an expression of what goes to the shell
    };
    const Case cases[] = {
        {"within the size", "'a'.repeat(256)", "'a'.repeat(256)"},
        {"one over", "'a'.repeat(257)", "'a'.repeat(255) + '\\u2026'"},
        {"a surrogate pair at the edge", "'a'.repeat(254) + '\\u{1F4E8}\\u{1F4E8}x'", "'a'.repeat(254) + '\\u{1F4E8}\\u2026'"},
        {"pairs within the size", "'\\u{1F4E8}'.repeat(256)", "'\\u{1F4E8}'.repeat(256)"},
        {"pairs over", "'\\u{1F4E8}'.repeat(300)", "'\\u{1F4E8}'.repeat(255) + '\\u2026'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load();
        json result = run(std::string(await_first) + "const title = " + c.title_script + ";" +
                          "const body = title.repeat(16) + title.slice(0, 16);" + R"js(
          const n = new Notification(title, { body });
          await firstOf(n, "show", "error");
          const sent = window.__calls.find((c) => c.command === "notification:notify").args.options;
          const expected = )js" + c.sent_script + R"js(;
          return { titleKept: n.title === title, bodyKept: n.body === body,
                   title: sent.title === expected, titleLength: [...sent.title].length,
                   bodyLength: [...sent.body].length, bodyWellFormed: sent.body.isWellFormed(),
                   bodyEnd: sent.body.slice(-1) };
        )js");
        EXPECT_EQ(result["titleKept"], true) << "the page's own object keeps what it was given";
        EXPECT_EQ(result["bodyKept"], true);
        EXPECT_EQ(result["title"], true) << result.dump();
        EXPECT_LE(result["titleLength"].get<int>(), 256);
        EXPECT_LE(result["bodyLength"].get<int>(), 4096);
        EXPECT_EQ(result["bodyWellFormed"], true) << "no surrogate pair split";
        EXPECT_EQ(result["bodyEnd"], "\u2026") << "every body here is longer than a desktop shows";
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display; running them does (the test command gives one).
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    gtk_init(nullptr, nullptr);
    return RUN_ALL_TESTS();
}
