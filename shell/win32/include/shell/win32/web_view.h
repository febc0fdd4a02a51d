// The seam between a window of the Windows backend and the web engine inside it. The window
// (a Win32 top-level window, web_window.h) owns one WebView and answers its events; the engine
// behind it is Microsoft Edge WebView2 in the program (webview2.cpp) and a stand-in in the
// backend's tests, which run where no WebView2 runtime exists. Internal to shell/win32; main
// thread only, like every window.
//
// The built-in pages are served on http://app.localhost/; the commands come over the engine's
// own channel from the page (the engine's command script, see WebEngine) and over requests to
// http://ipc.localhost/<command>. The engine intercepts both hosts, in every frame, and hands
// their requests to the window, which answers them; nothing of either host reaches the network.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <shell/app.h>
#include <shell/assets.h>
#include <shell/detail/ipc.h>
#include <shell/url.h>

namespace shell::win32 {

// A request of the page for a built-in file: the path of http://app.localhost/<path>, without
// query or fragment.
struct BuiltinRequest {
    std::string path;
};

// A script dialog of a page (alert, confirm, prompt, or the question before it is left).
struct ScriptDialog {
    enum class Kind { Alert, Confirm, Prompt, BeforeUnload };
    Kind kind = Kind::Alert;
    std::string message;
    std::string default_text;  // a prompt's
    url::Url page;             // the document that shows it
};

// A download the page started (WebView2's DownloadStarting): where it comes from, and the file
// name the engine would give it (from the response's Content-Disposition, the address or the
// link's download attribute).
struct DownloadStart {
    std::string source;
    std::string suggested_name;
};

// What the window makes of a download: the file the engine writes it to (the window's own, which
// the engine may write over), and what the window does when it ends: `completed`, or why not.
// The engine calls `ended` once, from the message loop; a web view that goes first never does.
struct DownloadTarget {
    std::filesystem::path file;
    std::function<void(bool completed, std::string reason)> ended;
};

// A key the user pressed in the web view: the key by its place on the keyboard, named as the
// web's KeyboardEvent.code names it ("KeyR", "F5", "ArrowLeft", whatever the layout), and the
// modifiers held.
struct KeyPress {
    std::string code;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool operator==(const KeyPress&) const = default;
};

// What the engine tells its window. Every handler is called on the main thread, from the
// engine's own callback; none may destroy the web view while it runs (a window that goes away
// because of an event does so from a posted task).
struct WebViewEvents {
    // The engine is ready: the first navigate() has been sent to it (or there was none).
    std::function<void()> created;
    // The engine could not make the web view (the message is the system's text).
    std::function<void(std::string message)> creation_failed;
    // A top-level navigation is about to start (WebView2's NavigationStarting): true lets it
    // go on. `user_initiated` when the user's click or key started it; `redirect` when it is a
    // redirect of a load already under way. Loads of frames never come here.
    std::function<bool(const url::Url& target, bool user_initiated, bool redirect)> navigation_starting;
    // A page or one of its frames asked to start another program with an address of its scheme
    // (mailto:, a link handler's): the engine never does so itself; the navigation hook decides.
    std::function<void(const url::Url& target, bool user_initiated)> external_scheme_requested;
    // A page asked for a new window (window.open, a link with a target, a middle click). The
    // engine never opens one: the window decides what becomes of the address.
    std::function<void(const url::Url& target, bool user_initiated)> new_window_requested;
    // A download begins; the engine shows nothing of its own about it. Nothing as the answer
    // cancels it, and nothing is written.
    std::function<std::optional<DownloadTarget>(const DownloadStart& start)> download_starting;
    // A key press, before the page has it (WebView2's AcceleratorKeyPressed comes first): true
    // takes it from the page, which never sees it.
    std::function<bool(const KeyPress& key)> key_pressed;
    // The page's own handlers had a key press and left it alone (no preventDefault), as the
    // shell's key script reports from the document the key was typed into (the top document or
    // one of its frames); a page may report one it was never given.
    std::function<void(const KeyPress& key)> page_left_key;
    // The engine changed the zoom itself (Ctrl+wheel, a pinch).
    std::function<void(double level)> zoom_changed;
    // A page asked for a window without an address (window.open('') or about:blank): true gets
    // it a web view it can address, which never shows; false a window that loads nothing. Its
    // first navigation to an address comes to blank_window_navigated (never loaded in it), and
    // it ends then, when the page closes it, or after blank_window_lifetime.
    std::function<bool(bool user_initiated)> blank_window_requested;
    std::function<void(const url::Url& target)> blank_window_navigated;
    // A page (the document that `request.page` names, a frame's too) asked for a permission: the
    // request waits for `settle`, which the window calls once, on the main thread, with the
    // answer (at once, or when its user has answered). The engine never asks the user itself,
    // and keeps no answer beyond the request.
    std::function<void(const PermissionRequest& request, std::function<void(bool allowed)> settle)> permission_requested;
    // The first response of a top-level load arrived (its document starts to load: WebView2's
    // ContentLoading); the window's response limit (navigate_within) is met then.
    std::function<void(const url::Url& address)> response_started;
    // A top-level load ended: `reached` is false when the server could not be reached (no
    // connection, a name that doesn't resolve, a timeout), not for a cancelled load.
    std::function<void(const url::Url& address, bool reached)> navigation_completed;
    // The page's process ended (a crash, the memory limit); the web view shows nothing now.
    std::function<void()> process_failed;
    // The page's process doesn't answer (a script that never ends): told again every few
    // seconds while it stays so, until `responsive` says it answers again.
    std::function<void()> unresponsive;
    std::function<void()> responsive;
    // A page shows a script dialog: the page waits (its scripts don't run) until `answer` is
    // called once, on the main thread: accepted (OK, leave) or not, and a prompt's text. The
    // engine shows none of its own.
    std::function<void(const ScriptDialog& dialog, std::function<void(bool accepted, std::string text)> answer)>
        script_dialog;
    // The page's own full screen (the Fullscreen API) began or ended: an element of the page
    // wants the whole screen, or no longer does.
    std::function<void(bool fullscreen)> page_fullscreen;
    // The document's title changed.
    std::function<void(std::string title)> title_changed;
    // A request for a built-in file; the answer is the file (status 200) or 404.
    std::function<AssetResponse(const BuiltinRequest& request)> builtin_requested;
    // A command of the page (the transport of detail::CommandRouter, see ipc.h): method,
    // command, body and origin (the calling document's, as the engine knows it) are filled in by
    // the engine, the window label by the window.
    // `reply` is called once, on the main thread, when the answer is there.
    std::function<void(detail::IpcRequest request, std::function<void(detail::IpcResponse)> reply)> command;
};

// How long a blank window that the page sends nowhere lasts.
inline constexpr std::chrono::milliseconds blank_window_lifetime{20000};

// What a window asks of its web view.
class WebView {
public:
    virtual ~WebView() = default;
    // Places the web view over this rectangle of its parent's client area.
    virtual void set_bounds(const RECT& bounds) = 0;
    // Shows or hides it with its window (a hidden web view uses less of the machine).
    virtual void set_visible(bool visible) = 0;
    // Gives it the keyboard focus.
    virtual void focus() = 0;
    // Loads the address (that the navigation hook has allowed already) as the shell's own load.
    // Before the engine is ready, the last such request waits and goes first when it is.
    virtual void navigate(const url::Url& target) = 0;
    // Stops the load under way, if any, without an event for it (a page whose server did not
    // answer within the window's limit: the window reports the failure itself).
    virtual void stop() = 0;
    // The address it shows, or is about to show.
    virtual std::optional<url::Url> current_url() const = 0;
    // Runs the script in the top frame of the page shown now.
    virtual void execute_script(const std::string& script) = 0;
    // Loads the page shown now afresh (also one whose process doesn't answer).
    virtual void reload() = 0;
    // The same, with nothing of it taken from the cache.
    virtual void reload_bypassing_cache() = 0;
    // The previous and next page of its history, when there is one (a navigation of its own:
    // navigation_starting asks about it).
    virtual void go_back() = 0;
    virtual void go_forward() = 0;
    // The zoom of every page it shows, 1 for 100 %.
    virtual void set_zoom(double level) = 0;
    virtual double zoom() const = 0;
    // The engine's print dialog, and its find bar on the page (when the runtime has one).
    virtual void print() = 0;
    virtual void find() = 0;
    // Asks the page whether it may be left, as leaving it would: its beforeunload handlers run,
    // and a leave-page question of theirs comes to script_dialog. `may_leave` is called once,
    // from the message loop, when the page agreed (or had nothing to ask); never when its user
    // chose to stay. The page is not left either way.
    virtual void ask_to_leave(std::function<void()> may_leave) = 0;
};

// What every web view of the application shares: the engine's data folder (cookies, storage,
// cache, kept between runs) and the scripts that go to the top frame of every document at its
// creation, before the page's own.
struct WebViewSetup {
    HWND parent = nullptr;  // the window it fills
    std::vector<std::string> document_scripts;
};

// The engine of the application's web views. One per application, made at the start.
class WebEngine {
public:
    virtual ~WebEngine() = default;
    // Makes a web view in the parent window; it reports to `events` from then on, until it is
    // destroyed. Creation may finish later (events.created / events.creation_failed).
    virtual std::unique_ptr<WebView> create(const WebViewSetup& setup, WebViewEvents events) = 0;
    // The document script that gives a page window.__SHELL__ (see detail::shell_page_script)
    // over this engine's command channel.
    virtual std::string command_script() const = 0;
    // The document script of every frame that reports the keys the page left alone
    // (page_left_key).
    virtual std::string key_script() const = 0;
};

// Finds the engine for the application whose data lives in `data_folder`: fails, with a text
// for the user, when the machine has no WebView2 runtime (the program tells the user and ends;
// see missing_runtime_message in webview2.cpp).
using WebEngineFactory = std::function<Result<std::unique_ptr<WebEngine>>(const std::filesystem::path& data_folder)>;

}  // namespace shell::win32
