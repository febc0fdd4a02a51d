#include <shell/assets.h>

#include <array>
#include <utility>

#include <shell/url.h>

namespace shell {

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

bool is_builtin_origin(const url::Url& address) {
    if (address.scheme() != builtin_scheme || address.host_text() != builtin_host) return false;
#ifdef _WIN32
    // The parser drops the scheme's default port: any port left is another server's.
    if (address.port_number()) return false;
#endif
    return true;
}

bool is_builtin_origin(std::string_view serialized_origin) {
    // An origin is scheme, host and port alone: a text with more (a path, credentials) is none.
    // A special scheme's origin (http://app.localhost) serialises as the parser's origin does; a
    // scheme of the shell's own (app://localhost) has an opaque origin there, and is compared as
    // the address it is, without a path.
    auto parsed = url::Url::parse(serialized_origin);
    if (!parsed) return false;
    const bool exact = parsed->origin() == serialized_origin ||
                       (parsed->href() == serialized_origin && parsed->path_text().empty());
    if (!exact || parsed->includes_credentials() || parsed->has_query() || parsed->fragment()) return false;
    return is_builtin_origin(*parsed);
}

const BuiltinFile* find_builtin(const Assets& assets, std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const BuiltinFile& file : assets.files) {
        if (file.key == path) return &file;
    }
    return nullptr;
}

std::string mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"json", "application/json"},
        {"ico", "image/x-icon"},
    }};
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string extension = lower_ascii(name.substr(dot + 1));
        for (const auto& [known, type] : types) {
            if (extension == known) return std::string(type);
        }
    }
    return "application/octet-stream";
}

std::string content_policy_with_hashes(const Assets& assets) {
    std::string policy = assets.content_policy;
    if (assets.script_hashes.empty()) return policy;

    // The hash sources go at the end of the script-src directive's source list.
    constexpr std::string_view directive = "script-src";
    std::size_t at = 0;
    while ((at = policy.find(directive, at)) != std::string::npos) {
        const bool starts_directive = at == 0 || policy[at - 1] == ' ' || policy[at - 1] == ';';
        const std::size_t after = at + directive.size();
        const bool whole_name = after == policy.size() || policy[after] == ' ' || policy[after] == ';';
        if (starts_directive && whole_name) break;
        at = after;
    }
    if (at == std::string::npos) return policy;

    std::size_t end = policy.find(';', at);
    if (end == std::string::npos) end = policy.size();
    while (end > at && policy[end - 1] == ' ') --end;
    std::string sources;
    for (const std::string& hash : assets.script_hashes) {
        sources += " '";
        sources += hash;
        sources += '\'';
    }
    policy.insert(end, sources);
    return policy;
}

AssetResponse serve_builtin(const Assets& assets, std::string_view path) {
    AssetResponse response;
    response.content_policy = content_policy_with_hashes(assets);
    const BuiltinFile* file = find_builtin(assets, path);
    std::optional<std::string> body = file ? decompress_builtin(*file) : std::nullopt;
    if (!body) {
        response.status = 404;
        response.mime_type = "text/plain";
        response.body = "Not found";
        return response;
    }
    response.status = 200;
    response.mime_type = mime_type_for(file->key);
    response.body = std::move(*body);
    return response;
}

}  // namespace shell
