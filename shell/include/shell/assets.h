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

// The origin under which built-in pages are served, and the command transport.
inline constexpr std::string_view builtin_scheme = "app";
inline constexpr std::string_view builtin_host = "localhost";
inline constexpr std::string_view builtin_origin = "app://localhost";
inline constexpr std::string_view ipc_scheme = "ipc";
// The host under which a web view without private schemes serves built-in pages (the Windows
// form of the built-in origin). On this platform it is nobody's: *.localhost names resolve to
// this machine and go through a configured proxy, so any local listener could answer for it, and
// no server may be set up there.
inline constexpr std::string_view builtin_http_host = "app.localhost";

namespace url {
class Url;
}

// Whether the address is on the shell's own origin for built-in pages: on this platform
// app://localhost, on any port, and nothing else.
bool is_builtin_origin(const url::Url& address);
// The same for an origin as a request's Origin header serialises it ("app://localhost").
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
