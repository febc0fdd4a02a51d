// The compiled-in start screen files, their content policy and how the shell serves them.
#include <builtin_files.h>
#include <shell/assets.h>

#include <gtest/gtest.h>

#include "sha256_source.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path ui_dir = TOVENMARK_UI_DIR;

// Written out a second time on purpose of comparison: a change to the compiled policy has to be
// repeated here, and in the two halves that the serving test joins around the hash.
constexpr std::string_view expected_policy =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:*";

// A file that can't be opened fails the test but doesn't stop it; the caller goes on with an empty
// string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltinFiles, EveryUiFileRoundTripsByteForByte) {
    const shell::Assets assets = tovenmark::builtin_assets();
    std::set<std::string> keys_on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(ui_dir)) {
        if (!entry.is_regular_file()) continue;
        // Keys are paths relative to ui/ with a leading slash; generic_string keeps the separators
        // forward slashes on Windows too. ui/start.js becomes "/start.js".
        const std::string key = "/" + fs::relative(entry.path(), ui_dir).generic_string();
        keys_on_disk.insert(key);

        const shell::BuiltinFile* file = shell::find_builtin(assets, key);
        // Fatal, because the checks below dereference the entry.
        ASSERT_NE(file, nullptr) << key << " is not compiled in";
        const std::string on_disk = read_file(entry.path());
        EXPECT_EQ(file->size, on_disk.size()) << key;
        const auto decompressed = shell::decompress_builtin(*file);
        ASSERT_TRUE(decompressed) << key;
        EXPECT_TRUE(*decompressed == on_disk) << key << " differs from the file in ui/";
    }
    // The loop shows that each file on disk is compiled in. This fixed list also catches an empty
    // or wrong folder, and must grow when a file is added to ui/.
    EXPECT_EQ(keys_on_disk, (std::set<std::string>{"/index.html", "/logo.png", "/start.js", "/style.css"}));
    // The other direction: no compiled entry may lack a file on disk.
    std::set<std::string> keys_compiled;
    for (const auto& file : assets.files) keys_compiled.insert(std::string(file.key));
    EXPECT_EQ(keys_compiled, keys_on_disk);
}

TEST(BuiltinFiles, ScriptHashIsTheDigestOfStartJs) {
    const shell::Assets assets = tovenmark::builtin_assets();
    const std::string expected = sha256_source_of(read_file(ui_dir / "start.js"));
    // "sha256-" is 7 characters, and a 32-byte digest in base64 takes 44 (eleven groups of four,
    // padding included). This checks the helper before its result serves as the expectation.
    ASSERT_EQ(expected.size(), 7u + 44u);
    EXPECT_EQ(assets.script_hashes, std::vector<std::string>{expected});
}

TEST(BuiltinFiles, ContentPolicyIsTheFixedText) {
    const shell::Assets assets = tovenmark::builtin_assets();
    EXPECT_EQ(assets.content_policy, expected_policy);
    // The length is pinned separately, so an edit made to both copies of the text still fails
    // until this number is changed.
    EXPECT_EQ(assets.content_policy.size(), 168u);
}

TEST(ServeBuiltin, PagesComeWithTheirTypeAndThePolicyWithTheScriptHash) {
    const shell::Assets assets = tovenmark::builtin_assets();
    const std::string hash = sha256_source_of(read_file(ui_dir / "start.js"));
    // Differs from the fixed policy only by the hash, which is put in single quotes after
    // script-src's 'self'.
    const std::string policy =
        "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self' '" + hash +
        "'; connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:*";

    struct Case {
        std::string_view path;
        std::string_view file;
        std::string_view mime_type;
    };
    // "/" and "/index.html" must give the same page. Each response carries the full policy, the
    // style sheet and the image included.
    for (const Case& c : {Case{"/", "index.html", "text/html"}, Case{"/index.html", "index.html", "text/html"},
                          Case{"/start.js", "start.js", "text/javascript"},
                          Case{"/style.css", "style.css", "text/css"}, Case{"/logo.png", "logo.png", "image/png"}}) {
        const shell::AssetResponse response = shell::serve_builtin(assets, c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.mime_type, c.mime_type) << c.path;
        EXPECT_TRUE(response.body == read_file(ui_dir / c.file)) << c.path;
        EXPECT_EQ(response.content_policy, policy) << c.path;
    }
}

// Lookup is by exact key: letter case, a doubled or trailing slash, a missing leading slash and a
// query each make a path unknown. A caller therefore has to strip the query first.
TEST(ServeBuiltin, UnknownPathsAreNotFound) {
    const shell::Assets assets = tovenmark::builtin_assets();
    for (std::string_view path : {"/missing.html", "/INDEX.HTML", "/index.htm", "//index.html", "/ui/index.html",
                                  "/index.html/", "index.html", "/start.js?x=1", "/.."}) {
        const shell::AssetResponse response = shell::serve_builtin(assets, path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_FALSE(response.body.empty()) << path;
        // The answer has some text, but stays a short message rather than a page.
        EXPECT_LT(response.body.size(), 100u) << path;
    }
}

TEST(ServeBuiltin, ACorruptEntryIsNotServed) {
    const std::uint8_t garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
    // The assets only view this array and its bytes, so both must live as long as they do.
    const shell::BuiltinFile files[] = {{"/index.html", garbage, 20}};
    const shell::Assets assets{.files = files, .content_policy = std::string(expected_policy), .script_hashes = {}};
    // "/" does find the entry here; the 404 comes from its bytes failing to decompress.
    EXPECT_EQ(shell::serve_builtin(assets, "/").status, 404);
}

TEST(ContentPolicy, HashesAreAddedToTheScriptSourceList) {
    struct Case {
        std::string_view policy;
        std::vector<std::string> hashes;
        std::string_view expected;
    };
    // In turn: two hashes keep their order and the directives after them; script-src may come
    // last; script-src-elem is not mistaken for script-src; no hashes change nothing; and a policy
    // without script-src gets none added.
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'; style-src 'self'", {"sha256-A", "sha256-B"},
         "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self'"},
        {"default-src 'self'; script-src 'self'", {"sha256-A"}, "default-src 'self'; script-src 'self' 'sha256-A'"},
        {"script-src-elem 'none'; script-src 'self'", {"sha256-A"},
         "script-src-elem 'none'; script-src 'self' 'sha256-A'"},
        {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
        {"default-src 'self'", {"sha256-A"}, "default-src 'self'"},
    };
    for (const Case& c : cases) {
        const shell::Assets assets{.files = {}, .content_policy = std::string(c.policy), .script_hashes = c.hashes};
        EXPECT_EQ(shell::content_policy_with_hashes(assets), c.expected) << c.policy;
    }
}

// The ending is compared without regard to case and taken after the last dot of the last path
// segment: "/archive.tar.gz" counts as gz, and the dot in "/dir.js/file" doesn't count. Unknown or
// absent endings fall back to application/octet-stream.
TEST(MimeType, ByExtension) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html"},
        {"/start.js", "text/javascript"},
        {"/style.css", "text/css"},
        {"/logo.png", "image/png"},
        {"/LOGO.PNG", "image/png"},
        {"/pictures/mark.svg", "image/svg+xml"},
        {"/data.json", "application/json"},
        {"/favicon.ico", "image/x-icon"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(shell::mime_type_for(path), type) << path;
}

// Starts each test from the real compressed start page. Tests damage `stream`, or a copy of it,
// and hand it to with(), which keeps the key but swaps in other bytes or another size.
class DecompressBuiltin : public testing::Test {
protected:
    void SetUp() override {
        const shell::BuiltinFile* found = shell::find_builtin(assets, "/index.html");
        ASSERT_NE(found, nullptr);
        file = *found;
        // A copy of its own, since the entry only views the compiled-in bytes.
        stream.assign(file.compressed.begin(), file.compressed.end());
    }
    // The result views the bytes passed in, so they must outlive its use.
    shell::BuiltinFile with(std::span<const std::uint8_t> compressed, std::size_t size) const {
        return {file.key, compressed, size};
    }

    shell::Assets assets = tovenmark::builtin_assets();
    shell::BuiltinFile file{};
    std::vector<std::uint8_t> stream;
};

TEST_F(DecompressBuiltin, RefusesEveryTruncatedStream) {
    // The intact stream has to decode first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(shell::decompress_builtin(file));
    // Runs from the empty stream to one byte short of the whole.
    for (std::size_t length = 0; length < stream.size(); ++length) {
        EXPECT_FALSE(shell::decompress_builtin(with(std::span(stream).first(length), file.size))) << length;
    }
}

// The recorded size must match exactly: one less leaves output over, one more is never reached,
// and zero doesn't mean "unknown".
TEST_F(DecompressBuiltin, RefusesAStreamThatDoesNotEndAtTheRecordedSize) {
    EXPECT_FALSE(shell::decompress_builtin(with(stream, file.size - 1)));
    EXPECT_FALSE(shell::decompress_builtin(with(stream, file.size + 1)));
    EXPECT_FALSE(shell::decompress_builtin(with(stream, 0)));
}

TEST_F(DecompressBuiltin, RefusesGarbageAndTrailingBytes) {
    const std::vector<std::uint8_t> garbage(64, 0xff);
    EXPECT_FALSE(shell::decompress_builtin(with(garbage, file.size)));
    auto trailing = stream;
    // The stream before this byte is complete and yields the right size, so the refusal shows that
    // all the input must be used up.
    trailing.push_back(0x00);
    EXPECT_FALSE(shell::decompress_builtin(with(trailing, file.size)));
}

TEST_F(DecompressBuiltin, SurvivesEveryFlippedByte) {
    // Brotli carries no checksum, so a flipped byte may still decode; it must never overrun.
    for (std::size_t at = 0; at < stream.size(); ++at) {
        // A fresh copy each round, so exactly one byte is wrong at a time.
        auto damaged = stream;
        // XOR with a nonzero value changes the byte whatever it was; 0x5a flips four of its bits.
        damaged[at] ^= 0x5a;
        // Refusal and success are both accepted. Only the size is checked on success, as the
        // content may well differ.
        if (auto out = shell::decompress_builtin(with(damaged, file.size))) {
            EXPECT_EQ(out->size(), file.size);
        }
    }
}

}  // namespace
