// What the WebView2 engine decides without the engine itself: which of the two intercepted hosts
// a request is for, the responses it gives the page, how a load's end and a page's permission
// request read for the window, and the top-frame guard of the document scripts. Kept apart from
// webview2.cpp so that it can be tested where no WebView2 runtime exists.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <WebView2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <shell/app.h>
#include <shell/assets.h>
#include <shell/detail/ipc.h>

namespace shell::win32::webview2 {

// The host of the command transport in the web view (its requests never reach the network).
inline constexpr std::string_view command_http_host = "ipc.localhost";
// The engine's request filters for the two hosts it answers itself.
inline constexpr std::wstring_view builtin_filter = L"http://app.localhost/*";
inline constexpr std::wstring_view command_filter = L"http://ipc.localhost/*";

// Request bodies of commands larger than this are refused (413) before they reach the router.
inline constexpr std::size_t max_command_body = 16 * 1024 * 1024;

// A script that WebView2 runs at the creation of every document in every frame, made to run in
// the top frame only: the script's text is kept whole inside the guard.
std::string top_frame_only(std::string_view script);

// The URL Standard's percent-decoding: every %XX becomes its byte; a "%" not followed by two
// hexadecimal digits stays as it is.
std::string percent_decoded(std::string_view text);

// Which of the intercepted hosts an address is for, with its percent-decoded path: for a
// built-in file the path with its leading "/", for a command the command (no leading "/").
// Only http on the default port, without user name or password, is either; anything else is
// Elsewhere and left to the engine.
struct InterceptedRequest {
    enum class Host { Elsewhere, Builtin, Command };
    Host host = Host::Elsewhere;
    std::string path;
};
InterceptedRequest classify_request(std::string_view uri);

// A response as CreateWebResourceResponse takes it: the headers as one block of
// "Name: value" lines joined by CRLF (Content-Type among them when there is a body).
struct WebResponse {
    int status = 200;
    std::string reason;
    std::string headers;
    std::string body;
};
// The reason phrase of a status the engine answers with ("Not Found"); "" for others.
std::string reason_phrase(int status);
// The header block: a header whose name or value holds a line break or NUL is left out, so no
// text of a response can add headers of its own.
std::string header_block(std::string_view content_type,
                         const std::vector<std::pair<std::string, std::string>>& headers);
// The answer to a request for a built-in file: its type (text as UTF-8), the content policy,
// no sniffing of the type, no caching.
WebResponse builtin_response(const AssetResponse& asset);
// The command router's answer as it is.
WebResponse command_response(const detail::IpcResponse& answer);
// A plain text answer of the engine's own (a body too large, nobody to answer).
WebResponse text_response(int status, std::string text);

// A command of the page over the engine's message channel, as the command script (page_script.js)
// posts it: {"id": text, "command": text, "body": the arguments as JSON text}. Nothing for any
// other message.
struct CommandMessage {
    std::string id;
    std::string command;
    std::string body;
};
std::optional<CommandMessage> read_command_message(std::string_view message);
// The answer the command script waits for: {"shellReply": id, "status": status, "body": text}.
std::string command_reply(std::string_view id, const detail::IpcResponse& answer);

// How a top-level load that ended reads for the window: Reached, NotReached (the server
// couldn't be reached: no connection, a name that doesn't resolve, a timeout) or Cancelled (no
// report at all). A load whose response arrived reached its server whatever its end: a download
// ends its navigation as an aborted connection.
enum class LoadOutcome { Reached, NotReached, Cancelled };
LoadOutcome load_outcome(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, bool response_arrived);

// The shell's kind of a page's permission request.
PermissionRequest::Kind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind);

// Whether a failed process leaves the web view without its page (the browser process, or the
// page's own renderer ended); a frame's renderer, the GPU process and helpers don't, and neither
// does a renderer that only doesn't answer for now.
bool page_process_lost(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// Why a download stopped, as the end of a sentence ("… couldn't be downloaded: <text>").
std::string download_failure_text(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);

}  // namespace shell::win32::webview2
