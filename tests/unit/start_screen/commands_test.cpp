// get_settings, set_server and open_server as the start screen calls them.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>
#include <system_gaps.h>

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
