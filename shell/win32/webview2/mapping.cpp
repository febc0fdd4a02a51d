#include "mapping.h"

#include <shell/url.h>

namespace shell::win32::webview2 {

std::string top_frame_only(std::string_view script) {
    // The closing brace goes on a line of its own, so that a script ending in a line comment
    // can't comment it out.
    std::string guarded = "if (window === window.top) {\n";
    guarded.append(script);
    guarded.append("\n}\n");
    return guarded;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool header_safe(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

InterceptedRequest classify_request(std::string_view uri) {
    auto address = url::Url::parse(uri);
    if (!address || address->scheme() != "http" || !address->port().empty() || !address->username().empty() ||
        !address->password().empty()) {
        return {};
    }
    const std::string host = address->hostname();
    std::string path = percent_decoded(address->pathname());
    if (host == builtin_http_host) return {InterceptedRequest::Host::Builtin, std::move(path)};
    if (host == command_http_host) {
        if (path.starts_with('/')) path.erase(0, 1);
        return {InterceptedRequest::Host::Command, std::move(path)};
    }
    return {};
}

std::string reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Content Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "";
    }
}

std::string header_block(std::string_view content_type,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string block;
    auto add = [&](std::string_view name, std::string_view value) {
        if (name.empty() || !header_safe(name) || !header_safe(value) || name.find(':') != std::string_view::npos) return;
        if (!block.empty()) block += "\r\n";
        block.append(name).append(": ").append(value);
    };
    if (!content_type.empty()) add("Content-Type", content_type);
    for (const auto& [name, value] : headers) add(name, value);
    return block;
}

WebResponse builtin_response(const AssetResponse& asset) {
    std::string content_type = asset.mime_type;
    if (content_type.starts_with("text/") && content_type.find("charset") == std::string::npos) {
        content_type += "; charset=utf-8";
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (!asset.content_policy.empty()) headers.emplace_back("Content-Security-Policy", asset.content_policy);
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    headers.emplace_back("Cache-Control", "no-store");
    return {asset.status, reason_phrase(asset.status), header_block(content_type, headers), asset.body};
}

WebResponse command_response(const detail::IpcResponse& answer) {
    return {answer.status, reason_phrase(answer.status), header_block(answer.content_type, answer.headers),
            answer.body};
}

WebResponse text_response(int status, std::string text) {
    return {status, reason_phrase(status), header_block("text/plain; charset=utf-8", {}), std::move(text)};
}

std::optional<CommandMessage> read_command_message(std::string_view message) {
    // Ids are the script's own short texts; anything longer is no call of it.
    constexpr std::size_t max_id = 64;
    Json parsed = Json::parse(message, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto id = parsed.find("id");
    const auto command = parsed.find("command");
    const auto body = parsed.find("body");
    if (id == parsed.end() || command == parsed.end() || body == parsed.end() || !id->is_string() ||
        !command->is_string() || !body->is_string()) {
        return std::nullopt;
    }
    CommandMessage call{id->get<std::string>(), command->get<std::string>(), body->get<std::string>()};
    if (call.id.empty() || call.id.size() > max_id) return std::nullopt;
    return call;
}

std::string command_reply(std::string_view id, const detail::IpcResponse& answer) {
    Json reply = {{"shellReply", std::string(id)}, {"status", answer.status}, {"body", answer.body}};
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

LoadOutcome load_outcome(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, bool response_arrived) {
    if (success) return LoadOutcome::Reached;
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return LoadOutcome::Cancelled;
    if (response_arrived) return LoadOutcome::Reached;
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
            return LoadOutcome::NotReached;
        default:
            // A certificate the engine refused, an answer it couldn't read, credentials it
            // wanted: the server was there, and the engine's own page says what went wrong.
            return LoadOutcome::Reached;
    }
}

PermissionRequest::Kind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
    using Kind = PermissionRequest::Kind;
    switch (kind) {
        case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return Kind::Microphone;
        case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return Kind::Camera;
        case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return Kind::Location;
        case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return Kind::Clipboard;
        default: return Kind::Other;
    }
}

bool page_process_lost(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    return kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
           kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
}

std::string download_failure_text(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    switch (reason) {
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED: return "the folder can't be written to";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE: return "the disk is full";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG: return "its name is too long";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE: return "the file is too large for the disk";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_SECURITY_CHECK_FAILED:
            return "the system's security check stopped it";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY: return "the system's policy blocks it";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
            return "the connection was lost";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN: return "the server can't be reached";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNAUTHORIZED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN:
            return "the server refused it";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CERTIFICATE_PROBLEM: return "the server's certificate isn't trusted";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED: return "it was cancelled";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN: return "the program ended";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_DOWNLOAD_PROCESS_CRASHED: return "the web view's process ended";
        default: return "the server's answer ended early or was damaged";
    }
}

}  // namespace shell::win32::webview2
