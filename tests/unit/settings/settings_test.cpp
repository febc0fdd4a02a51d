#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>

#include "settings/settings.h"

namespace fs = std::filesystem;
using tovenmark::Server;
using tovenmark::Settings;

namespace {

// Every test gets its own configuration folder.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("settings-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path folder() const { return root_ / "io.tovenmark.desktop"; }
    fs::path file() const { return folder() / "settings.json"; }

    void write(std::string_view bytes) const {
        fs::create_directories(folder());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path root_;
};

const Settings defaults{};

}  // namespace

TEST(SettingsFormat, DefaultsAreTheExactBytes) {
    EXPECT_EQ(tovenmark::render_settings(defaults),
              "{\n  \"server\": \"production\",\n  \"customUrl\": null\n}");
}

TEST(SettingsFormat, CustomAddressIsAJsonString) {
    Settings settings{Server::custom, "https://example.com:8443"};
    EXPECT_EQ(tovenmark::render_settings(settings),
              "{\n  \"server\": \"custom\",\n  \"customUrl\": \"https://example.com:8443\"\n}");
    // Hand-edited values are kept as they are and escaped as JSON.
    Settings odd{Server::staging, "a\"b\\c\n"};
    EXPECT_EQ(tovenmark::render_settings(odd),
              "{\n  \"server\": \"staging\",\n  \"customUrl\": \"a\\\"b\\\\c\\n\"\n}");
}

TEST_F(SettingsFile, LoadsEveryFormOfTheFile) {
    struct Case {
        std::string_view name;
        std::string bytes;
        Settings expected;
    };
    const std::vector<Case> cases = {
        {"only the address", R"({"customUrl": "https://example.com"})", {Server::production, "https://example.com"}},
        {"custom without address", R"({"server": "custom"})", {Server::custom, std::nullopt}},
        {"staging", R"({"server":"staging","customUrl":null})", {Server::staging, std::nullopt}},
        {"object form of the choice", R"({"server": {"staging": null}})", {Server::staging, std::nullopt}},
        {"extra keys", R"({"theme": [1, {"a": 2}], "server": "custom", "customUrl": "x", "z": null})",
         {Server::custom, "x"}},
        {"surrounding white space", " \t\r\n{\"server\": \"staging\"}\r\n\t ", {Server::staging, std::nullopt}},
        {"array form", R"(["custom", "https://example.com"])", {Server::custom, "https://example.com"}},
        {"short array", R"(["staging"])", {Server::staging, std::nullopt}},
        {"empty array", "[]", defaults},
        {"empty object", "{}", defaults},
        {"escapes in the address", R"({"customUrl": "https:\/\/\u00e9.example"})",
         {Server::production, "https://\xC3\xA9.example"}},
        {"the file as written", "{\n  \"server\": \"custom\",\n  \"customUrl\": \"http://localhost:3000\"\n}",
         {Server::custom, "http://localhost:3000"}},
    };
    for (const Case& c : cases) {
        write(c.bytes);
        EXPECT_EQ(tovenmark::load_settings(), c.expected) << c.name;
    }
}

TEST_F(SettingsFile, BrokenFilesGiveTheDefaultsAsAWhole) {
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"capital letter", R"({"server": "Staging", "customUrl": "https://example.com"})"},
        {"duplicate key", R"({"server": "staging", "server": "custom", "customUrl": "https://example.com"})"},
        {"duplicate address", R"({"customUrl": "https://a.example", "customUrl": "https://b.example"})"},
        {"trailing text", R"({"server": "staging", "customUrl": "https://example.com"} x)"},
        {"second value", R"({"server": "staging"}{})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"server\": \"staging\", \"customUrl\": \"https://example.com\"}"},
        {"invalid UTF-8 in a string", "{\"server\": \"staging\", \"customUrl\": \"https://\xC3\x28\"}"},
        {"invalid UTF-8 in an ignored key", "{\"server\": \"staging\", \"\xFF\": 1}"},
        {"lone surrogate encoded in UTF-8", "{\"server\": \"staging\", \"customUrl\": \"\xED\xA0\x80\"}"},
        {"form feed is no JSON white space", "\f{\"server\": \"staging\"}"},
        {"unknown choice", R"({"server": "local"})"},
        {"choice of another type", R"({"server": 1, "customUrl": "https://example.com"})"},
        {"address of another type", R"({"server": "staging", "customUrl": 5})"},
        {"object form with a value", R"({"server": {"staging": 1}})"},
        {"object form with two keys", R"({"server": {"staging": null, "custom": null}})"},
        {"array too long", R"(["staging", null, 1])"},
        {"array of the wrong types", R"([null])"},
        {"not a record", R"("staging")"},
        {"empty file", ""},
        {"truncated", R"({"server": "staging", "customUrl": "https://exa)"},
        {"comment", "{\"server\": \"staging\" /* x */}"},
    };
    for (const auto& [name, bytes] : cases) {
        write(bytes);
        EXPECT_EQ(tovenmark::load_settings(), defaults) << name;
        EXPECT_EQ(read(), bytes) << name << ": the file is not touched";
    }
}

TEST_F(SettingsFile, MissingFileGivesTheDefaultsAndTheFirstSaveCreatesTheFolder) {
    EXPECT_EQ(tovenmark::load_settings(), defaults);
    EXPECT_FALSE(fs::exists(folder()));
    ASSERT_TRUE(tovenmark::save_settings({Server::staging, std::nullopt}));
    EXPECT_EQ(read(), "{\n  \"server\": \"staging\",\n  \"customUrl\": null\n}");
}

TEST_F(SettingsFile, SaveRoundTripsByteForByte) {
    const std::vector<Settings> records = {
        defaults,
        {Server::production, "https://example.com"},  // the address stays while another server is chosen
        {Server::custom, "http://[::1]:8080"},
        {Server::staging, "not a url \xE2\x80\xA6 \"quoted\""},
    };
    for (const Settings& record : records) {
        ASSERT_TRUE(tovenmark::save_settings(record));
        EXPECT_EQ(read(), tovenmark::render_settings(record));
        EXPECT_EQ(tovenmark::load_settings(), record);
    }
    // Extra keys of a hand-edited file are gone after the next save.
    write(R"({"server": "staging", "extra": true})");
    ASSERT_TRUE(tovenmark::save_settings(tovenmark::load_settings()));
    EXPECT_EQ(read(), "{\n  \"server\": \"staging\",\n  \"customUrl\": null\n}");
}

TEST_F(SettingsFile, WithoutAConfigFolderSavingFails) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(tovenmark::settings_path(), std::nullopt);
    EXPECT_EQ(tovenmark::load_settings(), defaults);
    auto saved = tovenmark::save_settings({Server::staging, std::nullopt});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "no config folder on this system");
}

TEST_F(SettingsFile, AFolderThatCannotBeCreatedIsReported) {
    // A plain file where the application folder should be (works as root too).
    std::ofstream(folder()) << "x";
    auto saved = tovenmark::save_settings({Server::staging, std::nullopt});
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
}

TEST_F(SettingsFile, AFailedWriteLeavesThePreviousFileAsItWas) {
    ASSERT_TRUE(tovenmark::save_settings({Server::custom, "https://kept.example"}));
    const std::string before = read();

    // Let no file grow beyond a few bytes, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = tovenmark::save_settings({Server::staging, "https://lost.example"});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
    EXPECT_EQ(read(), before);
    EXPECT_EQ(tovenmark::load_settings(), (Settings{Server::custom, "https://kept.example"}));
    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsFile, LoadingArbitraryBytesNeverFailsAndYieldsARecordOrTheDefaults) {
    std::mt19937 random(20261218);
    const std::string valid = tovenmark::render_settings({Server::custom, "https://example.com"});
    const std::string alphabet = "{}[]\":, \t\nnulltruefalse0123456789\\u\xC3\xA9\xFF";
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        if (round % 3 == 0) {
            std::size_t length = random() % 64;
            for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(random() % 256);
        } else {
            bytes = valid;
            for (int edits = 1 + random() % 4; edits > 0; --edits) {
                std::size_t at = random() % (bytes.size() + 1);
                switch (random() % 3) {
                    case 0: bytes.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                    case 1: if (at < bytes.size()) bytes.erase(at, 1); break;
                    default: if (at < bytes.size()) bytes[at] = alphabet[random() % alphabet.size()]; break;
                }
            }
        }
        write(bytes);
        Settings loaded = tovenmark::load_settings();
        auto parsed = tovenmark::parse_settings(bytes);
        if (parsed) {
            EXPECT_EQ(loaded, *parsed);
            // What was read can be written and read back unchanged.
            EXPECT_EQ(tovenmark::parse_settings(tovenmark::render_settings(loaded)), loaded);
        } else {
            EXPECT_EQ(loaded, defaults);
        }
    }
}

TEST(ServerUrl, EffectiveAddressOfEachChoice) {
    struct Case {
        Settings settings;
        std::string_view href;
    };
    const std::vector<Case> cases = {
        {{Server::production, std::nullopt}, "https://app.tovenmark.com/"},
        {{Server::production, "https://example.com"}, "https://app.tovenmark.com/"},
        {{Server::staging, std::nullopt}, "https://staging.tovenmark.com/"},
        {{Server::custom, "https://example.com:8443"}, "https://example.com:8443/"},
        {{Server::custom, "http://localhost:3000"}, "http://localhost:3000/"},
        {{Server::custom, std::nullopt}, "https://app.tovenmark.com/"},
        {{Server::custom, "not a url"}, "https://app.tovenmark.com/"},
        {{Server::custom, ""}, "https://app.tovenmark.com/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tovenmark::server_url(c.settings).href(), c.href) << tovenmark::render_settings(c.settings);
    }
}
