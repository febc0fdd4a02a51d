/*
 * Builds the test application's context from page sources held as plain text. The sources are
 * compressed once into static storage, test_assets() lays a table of views over them, and
 * test_context() joins that table with the configuration and the permissions. The window from
 * main_window() carries the label that those permissions name.
 */
#include "harness_assets.h"

#include <cstdlib>
#include <vector>

#include <brotli/encode.h>

namespace shell_gtk_test {

namespace {

// Owns the bytes that a shell::BuiltinFile only views, so it must outlive every table made from
// it.
struct StoredFile {
    std::string key;
    std::vector<std::uint8_t> compressed;
    std::size_t size;
};

std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    // In and out: the buffer's capacity going in, the compressed length coming back, to which the
    // buffer is then cut.
    std::size_t size = out.size();
    const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    if (!ok) std::abort();
    out.resize(size);
    return out;
}

const std::vector<StoredFile>& stored_files() {
    // Built on the first call and not changed afterwards, which keeps the views into it valid
    // until the program ends.
    static const std::vector<StoredFile> files = [] {
        const std::pair<std::string_view, std::string_view> sources[] = {
            {"/index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>Start</title>"
             "<script src=\"/page.js\"></script>"
             "<script>window.inlineRan = true;</script>"
             "</head><body><p id=\"text\">Caf\xc3\xa9 \xe2\x98\x95</p>"
             "<iframe id=\"inner\" src=\"/inner.html\"></iframe></body></html>"},
            {"/page.js",
             "window.externalRan = true;\n"
             "window.sawInitScript = typeof window.testDesktop === 'object';\n"},
            {"/inner.html", "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>inner</body></html>"},
            {"/second.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>Second</title></head>"
             "<body>second</body></html>"},
            {"/framed.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/framed.js\"></script></head>"
             "<body>framed</body></html>"},
            {"/framed.js", "parent.postMessage('framed', '*');\n"},
            {"/invoke.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>Invoke</title>"
             "<script src=\"/page.js\"></script></head><body>invoke</body></html>"},
        };
        std::vector<StoredFile> out;
        for (const auto& [key, text] : sources) out.push_back({std::string(key), brotli(text), text.size()});
        return out;
    }();
    return files;
}

}  // namespace

shell::Assets test_assets() {
    // Made only from the finished list: a vector that still grows moves its strings, and views of
    // short keys would dangle. It is static too, because Assets only views the table.
    static const std::vector<shell::BuiltinFile> table = [] {
        std::vector<shell::BuiltinFile> out;
        for (const StoredFile& file : stored_files()) out.push_back({file.key, file.compressed, file.size});
        return out;
    }();
    // Without hashes the policy's script-src stays at 'self', so the inline script of /index.html
    // remains refused.
    return shell::Assets{.files = table, .content_policy = std::string(content_policy), .script_hashes = {}};
}

shell::Context test_context() {
    shell::AppConfig config;
    config.product_name = "Tovenmark";
    config.version = "0.1.0";
    config.identifier = "io.tovenmark.desktop";
    config.package_name = "tovenmark-desktop";
    config.global_object = true;
    config.deep_link_schemes = {"tovenmark"};
    // Two by two pixels of four bytes each make the 16 bytes; all 0xff is opaque white.
    shell::Image icon{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16, 0xff)};
    config.default_window_icon = icon;
    shell::Context context;
    context.config = std::move(config);
    context.assets = test_assets();
    context.permissions.documents.push_back({"test.json", test_permissions});
    return context;
}

shell::WindowConfig main_window(std::string url) {
    shell::WindowConfig config;
    // The label must stay "main": test_permissions grants its commands to that window, and js()
    // asks it by default.
    config.label = "main";
    config.title = "Tovenmark";
    config.url = std::move(url);
    config.width = 1280;
    config.height = 820;
    config.min_width = 960;
    config.min_height = 600;
    config.initialization_scripts.emplace_back(init_script);
    return config;
}

}  // namespace shell_gtk_test
