// The inside of the WebView2 engine (webview2.h): the one environment of the application
// (EngineCore) and the state of each web view (ViewCore), shared with the handlers that report
// to it. Each concern of a web view has a file of its own, which subscribes to the runtime's
// events of that concern and owns its part of the view's state:
//   view_core.cpp         making the web view, its settings and scripts, its place, closing it
//   navigation.cpp        the shell's own loads and the page's top-level navigations, new
//                         windows, other programs' schemes
//   frames.cpp            the frames of the page: their channels, documents and loads
//   web_resources.cpp     the requests to the two hosts the program answers (built-in files,
//                         commands over http://ipc.localhost)
//   message_channel.cpp   the commands that come over the web message channel, and the answers
//   keys.cpp              the browser keys, the key script's reports and the zoom
//   downloads.cpp         downloads
//   script_dialogs.cpp    the page's script dialogs
//   permissions.cpp       the page's permission requests
//   process_failures.cpp  a page's process that ends or stops answering
//   blank_windows.cpp     windows without an address that a page may address later
// Internal to the engine; main thread only (a command's reply is carried there).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <shell/os/error_text.h>
#include <shell/os/wide_text.h>

#include "com.h"
#include "loader.h"
#include "mapping.h"
#include <shell/win32/web_view.h>

// A handler object of the WebView2 interface of that name, from a function.
#define WEBVIEW2_HANDLER(Interface) ::shell::win32::webview2::ComCallback<Interface, IID_##Interface>::make

namespace shell::win32::webview2 {

using detail::from_wide;
using detail::to_wide;

// The system's text for a failure, with its code, which is what a report about it needs.
inline std::string failure_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return detail::windows_error_text(static_cast<unsigned long>(result)) + " (" + code + ")";
}

// A string that WebView2 hands out, which the receiver frees with CoTaskMemFree.
inline std::string take_string(LPWSTR text) {
    std::string out = text ? from_wide(text) : std::string();
    CoTaskMemFree(text);
    return out;
}

template <class Object, class Getter>
std::string string_property(Object* object, Getter getter) {
    LPWSTR text = nullptr;
    if (FAILED((object->*getter)(&text))) {
        CoTaskMemFree(text);
        return {};
    }
    return take_string(text);
}

// Removes an event handler when it goes (the web view's add_X/remove_X pairs).
class Subscription {
public:
    Subscription(std::function<void(EventRegistrationToken)> remove, EventRegistrationToken token)
        : remove_(std::move(remove)), token_(token) {}
    Subscription(Subscription&& other) noexcept
        : remove_(std::exchange(other.remove_, nullptr)), token_(other.token_) {}
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription() {
        if (remove_) remove_(token_);
    }

private:
    std::function<void(EventRegistrationToken)> remove_;
    EventRegistrationToken token_;
};

// Subscribes `handler` to an event of `source` (its add_X/remove_X pair) into `into`, where the
// subscription ends when it goes.
template <class Interface, class Add, class Remove, class Handler>
void subscribe_to(std::vector<Subscription>& into, const ComPtr<Interface>& source, Add add, Remove remove,
                  const ComPtr<Handler>& handler) {
    EventRegistrationToken token{};
    if (FAILED((source.get()->*add)(handler.get(), &token))) return;
    into.emplace_back([source, remove](EventRegistrationToken t) { (source.get()->*remove)(t); }, token);
}

// Runs tasks from the message loop of the thread that made it, after the call that posts them
// has returned, through a message-only window of its own; a task may be posted from any
// thread. Without that window (it couldn't be made) a task posted on that thread runs at once.
// There is one, made by the first engine on the main thread and kept for the rest of the
// process, so that no reply that comes late from another thread can outlive it.
class Poster {
public:
    Poster();
    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;

    bool on_its_thread() const { return GetCurrentThreadId() == thread_; }
    void post(std::function<void()> task);

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_one();

    const DWORD thread_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

Poster& main_thread_poster();

// A reply that may come on any thread, carried to the main thread's loop when it does.
template <class Response>
std::function<void(Response)> on_main_thread(std::function<void(const Response&)> finish) {
    return [finish = std::move(finish), poster = &main_thread_poster()](Response response) {
        if (poster->on_its_thread()) {
            finish(response);
        } else {
            poster->post([finish, response = std::move(response)] { finish(response); });
        }
    };
}

class ViewCore;

// The application's one environment, made once and shared by its web views.
class EngineCore : public std::enable_shared_from_this<EngineCore> {
public:
    EngineCore(Loader loader, std::filesystem::path data_folder, bool com_initialized);
    ~EngineCore();

    // Starts making the environment; a failure here is the factory's.
    HRESULT create_environment();
    // The view gets the environment when it is there (at once, or later).
    void request_environment(const std::shared_ptr<ViewCore>& view);
    void post(std::function<void()> task) { main_thread_poster().post(std::move(task)); }
    // The browser process of this environment ended: the next request makes a new one.
    void environment_lost(ICoreWebView2Environment* environment);

private:
    enum class State { Creating, Ready, Failed, Lost };
    void environment_created(HRESULT result, ICoreWebView2Environment* environment);

    Loader loader_;
    std::filesystem::path data_folder_;
    bool com_initialized_;
    State state_ = State::Creating;
    std::string failure_;
    ComPtr<ICoreWebView2Environment> environment_;
    std::vector<std::weak_ptr<ViewCore>> waiting_;
};

// A web view's state, shared with the handlers that report to it (which hold it weakly).
class ViewCore : public std::enable_shared_from_this<ViewCore> {
public:
    ViewCore(std::shared_ptr<EngineCore> engine, WebViewSetup setup, WebViewEvents events)
        : engine_(std::move(engine)), setup_(std::move(setup)), events_(std::move(events)) {}
    ~ViewCore() { close(); }

    // view_core.cpp
    void start();
    void environment_ready(const ComPtr<ICoreWebView2Environment>& environment);
    void environment_failed(const std::string& message) { fail(message); }
    void set_bounds(const RECT& bounds);
    void set_visible(bool visible);
    void focus();
    void execute_script(const std::string& script);
    void reload();
    void reload_bypassing_cache();
    void go_back();
    void go_forward();
    void print();
    void find();
    // Ends every handler and closes the web view; nothing is reported after it.
    void close();

    // navigation.cpp
    void navigate(const url::Url& target);
    // The load under way stops; one still waiting for the view never starts.
    void stop();
    std::optional<url::Url> current_url() const;
    void ask_to_leave(std::function<void()> may_leave);

    // keys.cpp
    void set_zoom(double level);
    double zoom() const { return zoom_; }

private:
    // Whether the web view is there with a page to act on.
    bool has_page() const { return webview_ && ready_ && !browser_lost_; }

    // view_core.cpp: making the web view, its scripts, its place.
    static LRESULT CALLBACK parent_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                           DWORD_PTR data);
    void watch_parent(bool watch);
    void controller_created(HRESULT result, ICoreWebView2Controller* controller);
    void configure();
    void script_added(HRESULT result);
    void become_ready();
    // A failure is told from the message loop, never during a call of the window (create()
    // itself may find that the environment failed already).
    void fail(const std::string& message);
    // The browser process ended: this view is made again, in a new environment, and the
    // address loads there; what it knew of the page before is forgotten.
    void make_again(const url::Url& target);
    void subscribe_events();
    void subscribe_page_state();
    template <class Handler, class Add, class Remove, class Interface>
    void subscribe(const ComPtr<Interface>& source, Add add, Remove remove, const ComPtr<Handler>& handler) {
        subscribe_to(subscriptions_, source, add, remove, handler);
    }
    std::optional<url::Url> top_level_address() const {
        if (!webview_) return std::nullopt;
        return url::Url::parse(string_property(webview_.get(), &ICoreWebView2::get_Source));
    }

    // navigation.cpp
    void subscribe_navigation();
    void send_navigation(const url::Url& target);
    // The page's leave question (ask_to_leave) has its answer: the page may be left, or its user
    // chose to stay.
    void leave_answered(bool may_leave);

    // frames.cpp
    void subscribe_frames();
    // A frame of the page: its commands and key reports come over its own channel (frames have
    // the command and key scripts too); it is forgotten when the engine says it is gone.
    void watch_frame(const ComPtr<ICoreWebView2Frame>& frame);

    // web_resources.cpp
    HRESULT add_request_filters();
    void subscribe_web_resources();
    void on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    void answer(ICoreWebView2WebResourceRequestedEventArgs* args, const WebResponse& response);

    // message_channel.cpp: where a command's answer goes: the document that sent it, while it is
    // the one there.
    struct MessageSender {
        std::function<std::uint64_t()> document;  // the number of the document there now
        std::function<void(LPCWSTR json)> post;   // posts to it
    };
    void subscribe_message_channel();
    // A message of a document of the page, the top document's or a frame's, over that one's own
    // channel: a key report or a command.
    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, MessageSender sender);
    void on_command_message(ICoreWebView2WebMessageReceivedEventArgs* args, MessageSender sender);

    // keys.cpp: key presses before the page has them, the key script's reports of those it
    // left alone, the engine's own zoom.
    void subscribe_keys();
    bool key_report(ICoreWebView2WebMessageReceivedEventArgs* args);

    // downloads.cpp (the engine's own download UI never shows).
    void subscribe_downloads();
    void download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    void end_downloads();

    // script_dialogs.cpp: the window shows a page's dialog, the page waits on its deferral.
    void subscribe_script_dialogs();
    void on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);

    // permissions.cpp: the permission requests of the page and its frames, and its sharing of
    // the screen.
    void subscribe_permissions();

    // process_failures.cpp
    void subscribe_process_failures();
    void page_unresponsive();

    // blank_windows.cpp: a request for a window without an address: true when it was one (and
    // was answered).
    bool offer_blank_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    struct Blank;
    void blank_window_made(const std::shared_ptr<Blank>& blank, ICoreWebView2Controller* controller);
    void end_blank_window(const std::shared_ptr<Blank>& blank);
    void end_blank_windows();

    std::shared_ptr<EngineCore> engine_;
    WebViewSetup setup_;
    WebViewEvents events_;

    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
    std::vector<Subscription> subscriptions_;

    // view_core.cpp
    std::optional<RECT> bounds_;
    bool visible_ = true;
    bool focus_wanted_ = false;
    bool ready_ = false;  // scripts in place: loads may go
    bool created_reported_ = false;
    bool closed_ = false;
    bool browser_lost_ = false;  // the browser process ended: made again on the next navigate()
    bool watching_parent_ = false;
    bool controller_retried_ = false;  // a failed controller is asked for once more
    std::size_t scripts_pending_ = 0;

    // navigation.cpp
    std::optional<url::Url> waiting_;  // the navigate() that waits for the web view
    std::optional<url::Url> sent_;     // the navigate() handed to the web view, until it starts
    // The addresses handed to the web view by navigate() whose navigation hasn't started yet:
    // their start goes through without the hook.
    std::deque<std::string> own_loads_;
    // The top-level navigation under way: its address (after redirects), and whether a
    // response of its server arrived.
    struct Navigation {
        UINT64 id = 0;
        url::Url address;
        bool response_arrived = false;
    };
    std::optional<Navigation> navigation_;
    // Counts the top-level documents: an answer over the message channel goes only to the
    // document that asked.
    std::uint64_t document_ = 0;
    // While ask_to_leave waits for the page: told once the page agreed, dropped when its user
    // chose to stay or another document came.
    std::function<void()> may_leave_;

    // frames.cpp
    struct Frame {
        ComPtr<ICoreWebView2Frame> frame;
        std::uint64_t document = 0;
        bool gone = false;
        std::vector<Subscription> subscriptions;
    };
    std::vector<std::shared_ptr<Frame>> frames_;

    // keys.cpp
    double zoom_ = 1.0;

    // downloads.cpp: the downloads under way (their window hears when each ends), and the latest
    // loads of frames of another site than the top document's, with whether the user's click or
    // key started each: a download that one of them became goes only with it.
    struct Download {
        ComPtr<ICoreWebView2DownloadOperation> operation;
        std::function<void(bool completed, std::string reason)> ended;
        std::optional<Subscription> state;
    };
    std::vector<std::shared_ptr<Download>> downloads_;
    struct FrameLoad {
        std::string uri;
        bool user_initiated = false;
    };
    std::deque<FrameLoad> other_site_frame_loads_;

    // process_failures.cpp
    bool pinging_ = false;  // a script waits for the unresponsive page to run it

    // blank_windows.cpp: hidden web views of the same environment, each until its first
    // navigation, its close() or its lifetime's end.
    struct Blank {
        ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request;  // until the view is handed over
        ComPtr<ICoreWebView2Deferral> deferral;
        ComPtr<ICoreWebView2Controller> controller;
        ComPtr<ICoreWebView2> webview;
        std::vector<Subscription> subscriptions;
        UINT_PTR timer = 0;
        bool ended = false;
    };
    std::vector<std::shared_ptr<Blank>> blanks_;
};

}  // namespace shell::win32::webview2
