#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "test_home.h"

namespace fs = std::filesystem;
using tovenmark::Server;
using tovenmark::Settings;

namespace {

// Every test gets its own home and configuration folder; root_ is the configuration folder.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_);
        root_ = home_.config();
    }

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

    tovenmark::testing::TestHome home_{"settings-test"};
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
        {"a key twice inside another key's value", R"({"x":{"a":1,"a":2},"server":"staging"})",
         {Server::staging, std::nullopt}},
        {"the object form with its key twice", R"({"server": {"staging": null, "staging": null}})",
         {Server::staging, std::nullopt}},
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

// Every way a file can be broken gives the defaults at once, and the file stays as it was.
TEST_F(SettingsFile, AnythingButASmallRegularFileGivesTheDefaultsAndIsLeftAlone) {
    const std::string staging = R"({"server": "staging", "customUrl": "https://example.com"})";
    std::string many_keys = "{";
    for (int i = 0; i < 50'000; ++i) many_keys += "\"k" + std::to_string(i) + "\":0,";
    many_keys += R"("server":"staging"})";
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> unchanged;
    };
    auto same_bytes = [this](std::string bytes) {
        return [bytes](const fs::path& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {}) == bytes;
        };
    };
    auto link_to = [](fs::path target) {
        return std::pair{[target](const fs::path& path) { fs::create_symlink(target, path); },
                         [target](const fs::path& path) { return fs::read_symlink(path) == target; }};
    };
    const auto [zero_link, zero_kept] = link_to("/dev/zero");
    const auto [mem_link, mem_kept] = link_to("/proc/self/mem");  // a regular file that fails to read
    std::vector<Case> cases = {
        {"folder", [](const fs::path& path) { fs::create_directory(path); },
         [](const fs::path& path) { return fs::is_directory(path); }},
        {"pipe nobody writes to", [](const fs::path& path) { ::mkfifo(path.c_str(), 0600); },
         [](const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }},
        {"link to an endless device", zero_link, zero_kept},
        {"read error", mem_link, mem_kept},
        {"oversized", [](const fs::path& path) {
             std::ofstream(path) << R"({"server": "staging", "x": ")" << std::string(2 << 20, 'x') << "\"}";
         }, [](const fs::path& path) { return fs::file_size(path) > (2u << 20); }},
        {"many keys", [&](const fs::path& path) { std::ofstream(path) << many_keys; }, same_bytes(many_keys)},
    };
    if (::geteuid() != 0) {  // root reads any file
        cases.push_back({"unreadable", [&](const fs::path& path) {
                             std::ofstream(path) << staging;
                             ::chmod(path.c_str(), 0);
                         }, same_bytes(staging)});
    }
    for (const Case& c : cases) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        c.make(file());
        EXPECT_EQ(tovenmark::load_settings(), defaults) << c.name;
        EXPECT_TRUE(c.unchanged(file())) << c.name << ": the file is left as it was";
        std::error_code ignored;
        fs::permissions(file(), fs::perms::owner_all, ignored);
    }
}

// A stored address that the address check refuses counts as none: the custom choice then shows
// production, and the chooser offers no address.
TEST_F(SettingsFile, AStoredAddressTheCheckRefusesCountsAsNone) {
    const std::vector<std::string> refused = {
        "app://localhost", "app://localhost/index.html", "ipc://localhost/open_server", "http://app.localhost/",
        "http://ipc.localhost/open_server", "http://example.com",
        "", "   ", "not a url", "file:///etc/passwd", "javascript:alert(1)",
    };
    for (const std::string& address : refused) {
        write(R"({"server": "custom", "customUrl": )" + nlohmann::json(address).dump() + "}");
        const Settings loaded = tovenmark::load_settings();
        EXPECT_EQ(loaded, (Settings{Server::custom, std::nullopt})) << address;
        EXPECT_EQ(tovenmark::server_url(loaded).href(), "https://app.tovenmark.com/") << address;
    }
    // One the check accepts is kept as it was stored.
    for (const std::string address : {"https://example.com", "http://localhost:3000", "https://Example.com/app/"}) {
        write(R"(["staging", )" + nlohmann::json(address).dump() + "]");
        EXPECT_EQ(tovenmark::load_settings(), (Settings{Server::staging, address})) << address;
    }
}

TEST_F(SettingsFile, SavingWritesThroughALinkAndKeepsTheFilesPermissions) {
    const fs::path kept = root_ / "dotfiles" / "tovenmark.json";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << "{}";
    ::chmod(kept.c_str(), 0600);
    fs::create_directories(folder());
    fs::create_symlink(kept, file());

    ASSERT_TRUE(tovenmark::save_settings({Server::staging, std::nullopt}));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read(), "{\n  \"server\": \"staging\",\n  \"customUrl\": null\n}");
    struct stat status {};
    ASSERT_EQ(::stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 1) << "nothing else in the folder";
    EXPECT_EQ(std::distance(fs::directory_iterator(kept.parent_path()), {}), 1) << "nothing else beside the target";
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
        {Server::staging, "https://example.com/\xE2\x80\xA6?\"quoted\""},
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
    home_.unset("XDG_CONFIG_HOME");
    home_.unset("HOME");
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

    // Let no file grow beyond a few bytes. The limit's signal keeps the system's default, which
    // would end the process: saving must turn it into an error of its own.
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = tovenmark::save_settings({Server::staging, "https://lost.example"});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), std::strerror(EFBIG));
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
