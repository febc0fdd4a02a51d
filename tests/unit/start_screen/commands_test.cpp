// get_settings, set_server and open_server as the start screen calls them.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>
#include <system_gaps.h>

#include <shell/util/files.h>

#include "app_fixture.h"

namespace tovenmark::test {
namespace {

using test::PrintTo;

using shell::Json;

constexpr std::string_view first_run_view =
    R"({"server":"production","serverUrl":"https://app.tovenmark.com/","customUrl":null,)"
    R"("servers":{"production":"https://app.tovenmark.com","staging":"https://staging.tovenmark.com"},)"
    R"("version":"0.1.0"})";

std::string dumped(const shell::Result<Json>& answer) { return answer ? answer->dump() : "error: " + answer.error(); }
std::string view_text(const Settings& settings) { return settings_view_json(settings_view(settings, "0.1.0")).dump(); }

class CommandsTest : public ::testing::Test {
protected:
    ConfigHome home;
};

// ---- get_settings

struct ViewCase {
    std::string name;
    Settings settings;
    std::string view;
};

class GetSettingsTest : public CommandsTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(GetSettingsTest, AnswersTheViewWithoutWhiteSpaceInKeyOrder) {
    TestApp app(GetParam().settings);
    EXPECT_EQ(dumped(app.backend->invoke("get_settings")), GetParam().view);
}

INSTANTIATE_TEST_SUITE_P(
    Views, GetSettingsTest,
    ::testing::Values(
        ViewCase{"FirstRun", Settings{}, std::string(first_run_view)},
        ViewCase{"StagingRemembersTheAddress", Settings{.server = Server::staging, .custom_url = "https://my.example"},
                 R"({"server":"staging","serverUrl":"https://staging.tovenmark.com/","customUrl":"https://my.example",)"
                 R"("servers":{"production":"https://app.tovenmark.com","staging":"https://staging.tovenmark.com"},)"
                 R"("version":"0.1.0"})"},
        ViewCase{"CustomThatIsNoUrl", custom_server("not a url"),
                 R"({"server":"custom","serverUrl":"https://app.tovenmark.com/","customUrl":"not a url",)"
                 R"("servers":{"production":"https://app.tovenmark.com","staging":"https://staging.tovenmark.com"},)"
                 R"("version":"0.1.0"})"}),
    [](const auto& info) { return info.param.name; });

// ---- set_server

struct SetServerCase {
    std::string name;
    Settings before;
    Json args;
    // On success: the record now in memory and on disk. On failure: the message.
    std::optional<Settings> after;
    std::string error;
};

class SetServerTest : public CommandsTest, public ::testing::WithParamInterface<SetServerCase> {};

TEST_P(SetServerTest, SavesFirstAndAnswersTheNewView) {
    const SetServerCase& row = GetParam();
    TestApp app(row.before);
    auto answer = app.backend->invoke("set_server", row.args);
    // The built-in pages that follow ready the way to the server chosen now.
    std::vector<std::string> readied;
    for (const std::string& request : app.backend->requests()) {
        if (request.starts_with("preconnect ")) readied.push_back(request);
    }

    if (row.after) {
        EXPECT_EQ(readied, std::vector<std::string>{"preconnect " + server_url(*row.after).href()});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), settings_view_json(settings_view(*row.after, "0.1.0")).dump());
        EXPECT_EQ(current_settings(app.state), *row.after);
        ASSERT_TRUE(settings_path());
        EXPECT_TRUE(std::filesystem::exists(*settings_path()));
        EXPECT_EQ(load_settings(), *row.after);
    } else {
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error(), row.error);
        EXPECT_EQ(current_settings(app.state), row.before);
        EXPECT_FALSE(std::filesystem::exists(*settings_path()));
        EXPECT_EQ(readied, std::vector<std::string>{});
    }
}

const Settings stored_custom = custom_server("https://old.example");

INSTANTIATE_TEST_SUITE_P(
    Cases, SetServerTest,
    ::testing::Values(
        SetServerCase{"ProductionIgnoresAnyAddress", stored_custom,
                      Json{{"server", "production"}, {"customUrl", "exa mple"}},
                      Settings{.server = Server::production, .custom_url = "https://old.example"}, ""},
        SetServerCase{"StagingWithoutAddress", Settings{}, Json{{"server", "staging"}},
                      Settings{.server = Server::staging, .custom_url = std::nullopt}, ""},
        SetServerCase{"CustomStoresTheBareOrigin", Settings{},
                      Json{{"server", "custom"}, {"customUrl", "  https://user:pw@Example.com:8443/app/?x=1#top "}},
                      custom_server("https://example.com:8443"), ""},
        SetServerCase{"CustomWithoutSchemeGetsHttps", Settings{}, Json{{"server", "custom"}, {"customUrl", "example.com"}},
                      custom_server("https://example.com"), ""},
        SetServerCase{"CustomLoopbackOverHttp", Settings{},
                      Json{{"server", "custom"}, {"customUrl", "http://localhost:3000"}},
                      custom_server("http://localhost:3000"), ""},
        SetServerCase{"CustomWithoutAddressIsRefused", stored_custom, Json{{"server", "custom"}}, std::nullopt,
                      "Enter the server's address."},
        SetServerCase{"CustomWithNullAddressIsRefused", stored_custom, Json{{"server", "custom"}, {"customUrl", nullptr}},
                      std::nullopt, "Enter the server's address."},
        SetServerCase{"CustomOverPlainHttp", Settings{}, Json{{"server", "custom"}, {"customUrl", "http://example.com"}},
                      std::nullopt, "Use an https:// address."},
        SetServerCase{"CustomNotAnAddress", Settings{}, Json{{"server", "custom"}, {"customUrl", "https://"}},
                      std::nullopt, "That isn't a web address."},
        SetServerCase{"CustomWithoutHost", Settings{}, Json{{"server", "custom"}, {"customUrl", "file:///C:/data"}},
                      std::nullopt, "That address has no server name."}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandsTest, SetServerAnswersTheViewOfTheCheckedAddress) {
    TestApp app;
    auto answer = app.backend->invoke("set_server", Json{{"server", "custom"}, {"customUrl", "https://Example.com/x"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["customUrl"], "https://example.com");
    EXPECT_EQ((*answer)["serverUrl"], "https://example.com/");
    EXPECT_EQ(dumped(app.backend->invoke("get_settings")), answer->dump());
}

TEST_F(CommandsTest, SetServerWritesTheFileAlsoWhenNothingChanged) {
    TestApp app;
    ASSERT_TRUE(app.backend->invoke("set_server", Json{{"server", "production"}}));
    std::filesystem::remove(*settings_path());
    ASSERT_TRUE(app.backend->invoke("set_server", Json{{"server", "production"}}));
    EXPECT_TRUE(std::filesystem::exists(*settings_path()));
}

struct UndecodableCase {
    std::string name;
    Json args;
    std::string key;
};

class UndecodableArgumentsTest : public CommandsTest, public ::testing::WithParamInterface<UndecodableCase> {};

TEST_P(UndecodableArgumentsTest, AreRefusedWithTheShellsMessage) {
    TestApp app(stored_custom);
    auto answer = app.backend->invoke("set_server", GetParam().args);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(shell::invalid_argument_message("set_server", GetParam().key, "")))
        << answer.error();
    EXPECT_EQ(current_settings(app.state), stored_custom);
    EXPECT_FALSE(std::filesystem::exists(*settings_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndecodableArgumentsTest,
    ::testing::Values(UndecodableCase{"NoServer", Json::object(), "server"},
                      UndecodableCase{"OnlyAnAddress", Json{{"customUrl", "https://example.com"}}, "server"},
                      UndecodableCase{"CapitalLetter", Json{{"server", "Staging"}}, "server"},
                      UndecodableCase{"NotAString", Json{{"server", 1}}, "server"},
                      UndecodableCase{"NullServer", Json{{"server", nullptr}}, "server"},
                      UndecodableCase{"AddressNumber", Json{{"server", "custom"}, {"customUrl", 5}}, "customUrl"},
                      UndecodableCase{"AddressObjectForProduction",
                                      Json{{"server", "production"}, {"customUrl", Json::object()}}, "customUrl"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandsTest, SaveFailsWhenTheConfigurationFolderCannotBeCreated) {
    TOVENMARK_SKIP_ON_WINDOWS("a folder's mode does not keep its owner out");
    // A regular file where a parent folder should be: creating the folder fails, also for root.
    std::filesystem::path blocker = home.root() / "blocker";
    std::ofstream(blocker) << "a file";
    home.set_xdg(blocker / "config");

    TestApp app(stored_custom);
    auto answer = app.backend->invoke("set_server", Json{{"server", "staging"}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Couldn't save the server: ")) << answer.error();
    EXPECT_GT(answer.error().size(), std::string_view("Couldn't save the server: ").size());
    EXPECT_EQ(current_settings(app.state), stored_custom);
}

#ifndef _WIN32  // a process's file-size limit is POSIX's
// A process's file-size limit for as long as it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_DFL);  // the default ends the process unless saving sees to it
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        set = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    bool set = false;

private:
    rlimit old_{};
};

// A write that fails between two that succeed: its error is the answer, the file and the
// settings keep the choice before it, and the choice after it is saved as ever.
TEST_F(CommandsTest, AFailedWriteAnswersItsErrorAndLosesNothing) {
    TestApp app;
    const Settings first = custom_server("https://a.example");
    ASSERT_TRUE(app.backend->invoke("set_server", Json{{"server", "custom"}, {"customUrl", "https://a.example"}}));
    {
        FileSizeLimit limit(8);
        ASSERT_TRUE(limit.set);
        auto failed = app.backend->invoke("set_server", Json{{"server", "custom"}, {"customUrl", "https://b.example"}});
        EXPECT_EQ(dumped(failed), "error: Couldn't save the server: " + std::string(std::strerror(EFBIG)));
    }
    EXPECT_EQ(shell::read_small_file(*settings_path()).value_or(""), render_settings(first));
    EXPECT_EQ(current_settings(app.state), first);
    EXPECT_EQ(dumped(app.backend->invoke("get_settings")), view_text(first));
    const auto folder = settings_path()->parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file is left";

    auto next = app.backend->invoke("set_server", Json{{"server", "staging"}});
    const Settings after{.server = Server::staging, .custom_url = "https://a.example"};
    EXPECT_EQ(dumped(next), view_text(after));
    EXPECT_EQ(load_settings(), after);
}

// A file-size limit (a quota, ulimit -f) is an ordinary write failure, with the system's text.
TEST_F(CommandsTest, SaveFailsUnderAFileSizeLimit) {
    TestApp app(stored_custom);
    std::signal(SIGXFSZ, SIG_DFL);  // the default ends the process unless saving sees to it
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto answer = app.backend->invoke("set_server", Json{{"server", "staging"}});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(dumped(answer), "error: Couldn't save the server: " + std::string(std::strerror(EFBIG)));
    EXPECT_EQ(current_settings(app.state), stored_custom);
    const auto folder = settings_path()->parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0) << "no temporary file is left";
}
#endif

TEST_F(CommandsTest, SaveFailsWhenThereIsNoConfigurationFolder) {
    TOVENMARK_SKIP_ON_WINDOWS("the configuration folder is a known folder of the system, always there");
    home.unset_all();
    TestApp app(stored_custom);
    auto answer = app.backend->invoke("set_server", Json{{"server", "custom"}, {"customUrl", "https://new.example"}});
    EXPECT_EQ(dumped(answer), "error: Couldn't save the server: no config folder on this system");
    EXPECT_EQ(dumped(app.backend->invoke("get_settings")),
              settings_view_json(settings_view(stored_custom, "0.1.0")).dump());
}

// ---- set_server off the main thread

// The answers of set_server calls made without waiting for one another, and what the settings
// file held at the moment each answer came.
class Answers {
public:
    shell::CommandResponder responder() {
        return [this](shell::Result<Json> answer) {
            Answer heard{.value = dumped(answer), .file_then = {}, .folder_then = {}};
            if (auto bytes = shell::read_small_file(*settings_path())) heard.file_then = *bytes;
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(settings_path()->parent_path(), error)) {
                heard.folder_then.push_back(entry.path().filename().string());
            }
            std::lock_guard lock(lock_);
            answers_.push_back(std::move(heard));
            changed_.notify_all();
        };
    }
    struct Answer {
        std::string value;
        std::string file_then;
        std::vector<std::string> folder_then;
    };
    // The first `count` answers, once they have all come (none when they didn't within a minute).
    std::vector<Answer> wait_for(std::size_t count) {
        std::unique_lock lock(lock_);
        if (!changed_.wait_for(lock, std::chrono::minutes(1), [&] { return answers_.size() >= count; })) return {};
        return answers_;
    }
    std::size_t count() {
        std::lock_guard lock(lock_);
        return answers_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
};

TEST_F(CommandsTest, SetServerAnswersOnceTheFileIsCompleteAndCallsKeepTheirOrder) {
    TestApp app(stored_custom);
    // Asked for one after another without waiting: each answer comes with its record whole on
    // disk and no temporary file beside it, and the last choice is the one that stays.
    const std::pair<Json, Settings> calls[] = {
        {Json{{"server", "custom"}, {"customUrl", "https://a.example"}}, custom_server("https://a.example")},
        {Json{{"server", "staging"}}, Settings{.server = Server::staging, .custom_url = "https://a.example"}},
        {Json{{"server", "custom"}, {"customUrl", "https://b.example"}}, custom_server("https://b.example")},
        {Json{{"server", "production"}}, Settings{.server = Server::production, .custom_url = "https://b.example"}},
        {Json{{"server", "custom"}, {"customUrl", "https://a.example"}}, custom_server("https://a.example")},
    };
    Answers answers;
    {
        // All of them asked for while the first can't have finished: the writes queue up.
        std::lock_guard hold(app.state.settings_lock);
        for (const auto& [args, after] : calls) set_server(app.app, args, answers.responder());
    }
    const auto heard = answers.wait_for(std::size(calls));
    ASSERT_EQ(heard.size(), std::size(calls));
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].value, view_text(calls[i].second));
        EXPECT_EQ(heard[i].file_then, render_settings(calls[i].second));
        EXPECT_EQ(heard[i].folder_then, std::vector<std::string>{"settings.json"});
    }
    EXPECT_EQ(load_settings(), calls[4].second);
    EXPECT_EQ(current_settings(app.state), calls[4].second);
}

TEST_F(CommandsTest, SetServerReturnsBeforeTheSettingsAreWritten) {
    TestApp app;
    Answers answers;
    {
        // The write waits for the settings in memory, which the test holds: the call must not.
        std::lock_guard hold(app.state.settings_lock);
        set_server(app.app, Json{{"server", "staging"}}, answers.responder());
        EXPECT_EQ(answers.count(), 0u);
        EXPECT_FALSE(std::filesystem::exists(*settings_path()));
    }
    const auto heard = answers.wait_for(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].value, view_text(Settings{.server = Server::staging, .custom_url = std::nullopt}));
    EXPECT_EQ(load_settings().server, Server::staging);
}

TEST_F(CommandsTest, PendingWritesAreFinishedWhenTheApplicationEnds) {
    Settings last;
    Answers answers;  // outlives the application, whose end may still answer
    {
        TestApp app;
        std::unique_lock hold(app.state.settings_lock);
        set_server(app.app, Json{{"server", "custom"}, {"customUrl", "https://a.example"}}, answers.responder());
        set_server(app.app, Json{{"server", "staging"}}, answers.responder());
        last = Settings{.server = Server::staging, .custom_url = "https://a.example"};
        hold.unlock();
    }
    EXPECT_EQ(load_settings(), last);
}

// ---- open_server

struct OpenServerCase {
    std::string name;
    std::optional<std::string> start_path;
    std::string target;
};

class OpenServerTest : public CommandsTest, public ::testing::WithParamInterface<OpenServerCase> {};

TEST_P(OpenServerTest, NavigatesToTheStartPathOnTheServerAndConsumesIt) {
    TestApp app(custom_server("https://example.com"));
    if (GetParam().start_path) set_start_path(app.state, *GetParam().start_path);

    EXPECT_EQ(dumped(app.backend->invoke("open_server")), "null");
    EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"navigate main " + GetParam().target});
    EXPECT_EQ(app.backend->current_url_of("main"), url(GetParam().target));
    EXPECT_EQ(pending_start_path(app.state), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenServerTest,
    ::testing::Values(OpenServerCase{"NoStartPath", std::nullopt, "https://example.com/"},
                      OpenServerCase{"PathAndQuery", "/invoices/42?tab=2", "https://example.com/invoices/42?tab=2"},
                      OpenServerCase{"Root", "/", "https://example.com/"},
                      OpenServerCase{"BackslashLeavesTheServer", "/\\evil.example/x", "https://example.com/"},
                      OpenServerCase{"ProtocolRelative", "//evil.example/x", "https://example.com/"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandsTest, OpenServerTwiceGoesToTheServerTheSecondTime) {
    TestApp app(custom_server("https://example.com"));
    set_start_path(app.state, "/invoices/42?tab=2");
    ASSERT_TRUE(app.backend->invoke("open_server"));
    ASSERT_TRUE(app.backend->invoke("open_server"));
    EXPECT_EQ(app.backend->requests(), (std::vector<std::string>{"navigate main https://example.com/invoices/42?tab=2",
                                                                 "navigate main https://example.com/"}));
}

TEST_F(CommandsTest, OpenServerFailsWithTheShellsTextAndTheStartPathIsGone) {
    TestApp app;
    set_start_path(app.state, "/a");
    app.backend->fail("navigate main", "the web view is gone");
    EXPECT_EQ(dumped(app.backend->invoke("open_server")), "error: the web view is gone");
    EXPECT_EQ(pending_start_path(app.state), std::nullopt);
}

TEST_F(CommandsTest, OpenServerActsOnTheCallingWindow) {
    TestApp app;
    ASSERT_TRUE(app.app.create_window(plain_window("second")));
    app.backend->clear_requests();
    ASSERT_TRUE(app.backend->invoke("open_server", Json::object(), "second"));
    EXPECT_EQ(app.backend->requests(), std::vector<std::string>{"navigate second https://app.tovenmark.com/"});
}

TEST_F(CommandsTest, OpenServerOutsideAWindowIsRefused) {
    TestApp app;
    EXPECT_FALSE(app.backend->invoke("open_server", Json::object(), ""));
    EXPECT_TRUE(app.backend->requests().empty());
}

// ---- check_server

// One probe of /health at the root of the server's origin, which the server has eight seconds to
// answer: bounded from both sides by the limit the probe is given. (The page's own timer of the
// same length, and the time the start screen really waits, are the start screen's tests'.)
TEST_F(CommandsTest, CheckServerGivesTheServerEightSecondsToAnswer) {
    TestApp app(custom_server("http://127.0.0.1:1"));
    std::promise<shell::Result<Json>> answered;
    check_server(app.app, [&answered](shell::Result<Json> answer) { answered.set_value(std::move(answer)); });
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(dumped(answer.get()), "false") << "nothing listens there";
    EXPECT_EQ(app.backend->probe_limit_of("http://127.0.0.1:1/health"), std::chrono::seconds(8));
}

TEST_F(CommandsTest, UnknownCommandIsRefused) {
    TestApp app;
    EXPECT_FALSE(app.backend->invoke("get_setting"));
}

}  // namespace
}  // namespace tovenmark::test
