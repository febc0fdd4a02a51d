// Built-in files: compiled in, Brotli-compressed, served on the shell's own origin.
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
    std::span<const std::uint8_t> compressed;  // Brotli stream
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
