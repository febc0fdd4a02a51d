// Built-in files: compiled in, Brotli-compressed (or as they are, in a build without a Brotli
// library: TOVENMARK_COMPRESS_BUILTIN_FILES), served on the shell's own origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct BuiltinFile {
    std::string_view key;   // "/index.html"
    std::span<const std::uint8_t> compressed;  // Brotli stream, or the bytes as they are
    std::size_t size;       // bytes after decompression
};

struct Assets {
    std::span<const BuiltinFile> files;
    std::string content_policy;                // without the script digests
    std::vector<std::string> script_hashes;    // "sha256-<base64>" of every built-in script
};

// The origin under which built-in pages are served, and the command transport. A web view with
// schemes of the program's own (WebKitGTK) serves them on app://localhost and takes commands on
// ipc://localhost; one that can only intercept requests of http addresses (WebView2, on Windows)
// serves them on http://app.localhost and takes commands on http://ipc.localhost. The form is
// fixed per platform at compile time: what a page sees as its origin is what the permission
// lists and the navigation policy compare with.
//
// On Windows both hosts are nobody's: *.localhost names resolve to this machine and go through a
// configured proxy, so any local listener could answer for them, and no server may be set up
// there (the server address check refuses them); the web view answers their requests itself.
inline constexpr std::string_view builtin_http_host = "app.localhost";
inline constexpr std::string_view ipc_http_host = "ipc.localhost";
#ifdef _WIN32
inline constexpr std::string_view builtin_scheme = "http";
inline constexpr std::string_view builtin_host = builtin_http_host;
inline constexpr std::string_view builtin_origin = "http://app.localhost";
inline constexpr std::string_view ipc_scheme = "http";
inline constexpr std::string_view ipc_host = ipc_http_host;
#else
inline constexpr std::string_view builtin_scheme = "app";
inline constexpr std::string_view builtin_host = "localhost";
inline constexpr std::string_view builtin_origin = "app://localhost";
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_host = "localhost";
#endif

namespace url {
class Url;
}

// Whether the address is on the shell's own origin for built-in pages: on Linux app://localhost
// on any port; on Windows http://app.localhost on the default port only (the web view answers
// for that origin alone: any other port of the host would be a real connection).
bool is_builtin_origin(const url::Url& address);
// The same for an origin as a request's Origin header serialises it (builtin_origin).
bool is_builtin_origin(std::string_view serialized_origin);

struct AssetResponse {
    int status;                 // 200 or 404
    std::string mime_type;
    std::string body;
    std::string content_policy; // the policy header value (with the script digests), on every answer
};

// The entry's bytes; nullopt when the stream is corrupt or does not end at its recorded size.
std::optional<std::string> decompress_builtin(const BuiltinFile& file);
// The entry for a request path without query or fragment ("/" means "/index.html"), or null.
const BuiltinFile* find_builtin(const Assets& assets, std::string_view path);
// The MIME type by file extension; "application/octet-stream" for an unknown one.
std::string mime_type_for(std::string_view path);
// The content policy with every script digest added to script-src.
std::string content_policy_with_hashes(const Assets& assets);
// The answer to a request for a path of the shell's own origin: the entry (200) or a short
// text (404).
AssetResponse serve_builtin(const Assets& assets, std::string_view path);

}  // namespace shell
