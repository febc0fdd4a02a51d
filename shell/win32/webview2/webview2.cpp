// Microsoft Edge WebView2 behind web_view.h (see webview2.h for what it adds). Everything here
// runs on the main thread, which is a single-threaded COM apartment with a message loop: WebView2
// calls its handlers from that loop (only a command's reply may come from elsewhere, and is
// carried there). Each handler holds only a weak reference to what it reports
// to, so a completion that arrives after its web view or engine went away does nothing.
#include "webview2.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include <shell/detail/wide_text.h>

#include "com.h"
#include <shell/detail/error_text.h>
#include <shell/assets.h>
#include "loader.h"
#include "mapping.h"
#include "webview2_page_keys_script.h"
#include "webview2_page_script.h"

namespace shell::win32 {

using detail::from_wide;
using detail::to_wide;
using webview2::ComPtr;

// A handler object of the WebView2 interface of that name, from a function.
#define WEBVIEW2_HANDLER(Interface) ::shell::win32::webview2::ComCallback<Interface, IID_##Interface>::make

std::string missing_runtime_message() {
    return "This program needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer: "
           "install it from https://developer.microsoft.com/microsoft-edge/webview2/ and start the program again.";
}

std::string missing_loader_message(const std::filesystem::path& loader) {
    return "This program's file " + from_wide(loader.filename().native()) + " is missing or damaged in " +
           from_wide(loader.parent_path().native()) + ": install the program again.";
}

namespace {

// The system's text for a failure, with its code, which is what a report about it needs.
std::string failure_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return detail::windows_error_text(static_cast<unsigned long>(result)) + " (" + code + ")";
}

// A string that WebView2 hands out, which the receiver frees with CoTaskMemFree.
std::string take_string(LPWSTR text) {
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

// The body of a command's request, or the answer the page gets when it can't have one: past
// the size limit, or a stream that fails to read (a command never runs on part of its body).
std::expected<std::string, webview2::WebResponse> read_body(IStream* stream) {
    std::string body;
    if (!stream) return body;
    char chunk[64 * 1024];
    for (;;) {
        ULONG read = 0;
        const HRESULT result = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(result)) {
            return std::unexpected(webview2::text_response(400, "The request couldn't be read: " + failure_text(result)));
        }
        if (body.size() + read > webview2::max_command_body) {
            return std::unexpected(webview2::text_response(413, "The request is too large."));
        }
        body.append(chunk, read);
        if (result != S_OK || read == 0) return body;
    }
}

// Runs tasks from the message loop of the thread that made it, after the call that posts them
// has returned, through a message-only window of its own; a task may be posted from any
// thread. Without that window (it couldn't be made) a task posted on that thread runs at once.
// There is one, made by the first engine on the main thread and kept for the rest of the
// process, so that no reply that comes late from another thread can outlive it.
class Poster {
public:
    Poster() : thread_(GetCurrentThreadId()) {
        static const ATOM window_class = [] {
            WNDCLASSEXW description{};
            description.cbSize = sizeof description;
            description.lpfnWndProc = procedure;
            description.hInstance = GetModuleHandleW(nullptr);
            description.lpszClassName = L"io.tovenmark.desktop.webview2-tasks";
            return RegisterClassExW(&description);
        }();
        if (window_class) {
            window_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)), L"", 0, 0, 0,
                                      0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
        }
        if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;

    bool on_its_thread() const { return GetCurrentThreadId() == thread_; }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        if (window_ && PostMessageW(window_, WM_APP, 0, 0)) return;
        if (on_its_thread()) run_one();
    }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_APP) {
            if (auto* self = reinterpret_cast<Poster*>(GetWindowLongPtrW(window, GWLP_USERDATA))) self->run_one();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    void run_one() {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }

    const DWORD thread_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

Poster& main_thread_poster() {
    static Poster* const poster = new Poster();
    return *poster;
}

class EngineCore;

// A web view's state, shared with the handlers that report to it (which hold it weakly).
class ViewCore : public std::enable_shared_from_this<ViewCore> {
public:
    ViewCore(std::shared_ptr<EngineCore> engine, WebViewSetup setup, WebViewEvents events)
        : engine_(std::move(engine)), setup_(std::move(setup)), events_(std::move(events)) {}
    ~ViewCore() { close(); }

    void start();
    void environment_ready(const ComPtr<ICoreWebView2Environment>& environment);
    void environment_failed(const std::string& message) { fail(message); }

    void set_bounds(const RECT& bounds) {
        bounds_ = bounds;
        if (controller_) controller_->put_Bounds(bounds);
    }
    void set_visible(bool visible) {
        visible_ = visible;
        if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
    }
    void focus() {
        if (controller_ && ready_) {
            controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        } else {
            focus_wanted_ = true;
        }
    }
    void navigate(const url::Url& target);
    // The load under way stops; one still waiting for the view never starts.
    void stop() {
        waiting_.reset();
        // Its end, whatever the engine makes of it, is no event.
        navigation_.reset();
        sent_.reset();
        if (webview_ && ready_ && !browser_lost_) webview_->Stop();
    }
    std::optional<url::Url> current_url() const;
    void execute_script(const std::string& script) {
        if (!webview_ || !ready_ || browser_lost_) return;
        // What the script answers is of no interest; WebView2 wants a handler all the same.
        webview_->ExecuteScript(to_wide(script).c_str(),
                                WEBVIEW2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler)(nullptr).get());
    }
    void reload() {
        if (webview_ && ready_ && !browser_lost_) webview_->Reload();
    }
    void reload_bypassing_cache() {
        if (!webview_ || !ready_ || browser_lost_) return;
        // The engine's own reload takes from the cache; its protocol for developer tools has the
        // other, also where the tools themselves are off.
        webview_->CallDevToolsProtocolMethod(
            L"Page.reload", L"{\"ignoreCache\":true}",
            WEBVIEW2_HANDLER(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler)(nullptr).get());
    }
    void go_back() {
        if (webview_ && ready_ && !browser_lost_) webview_->GoBack();
    }
    void go_forward() {
        if (webview_ && ready_ && !browser_lost_) webview_->GoForward();
    }
    void set_zoom(double level) {
        zoom_ = level;
        if (controller_) controller_->put_ZoomFactor(level);
    }
    double zoom() const { return zoom_; }
    void print();
    void find();

    // Ends every handler and closes the web view; nothing is reported after it.
    void close() {
        watch_parent(false);
        frames_.clear();
        for (auto blanks = std::exchange(blanks_, {}); auto& blank : blanks) end_blank_window(blank);
        // What is under way ends with the web view: the window removes what it would have kept.
        for (auto& download : std::exchange(downloads_, {})) {
            download->state.reset();
            if (download->operation) download->operation->Cancel();
            if (auto ended = std::exchange(download->ended, nullptr)) ended(false, {});
        }
        subscriptions_.clear();
        if (controller_) controller_->Close();
        controller_.reset();
        webview_.reset();
        environment_.reset();
        events_ = {};
        closed_ = true;
    }

private:
    // The engine draws its pop-ups (a list of choices, a menu) where it believes the window is:
    // it is told whenever the window moves.
    static LRESULT CALLBACK parent_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                           DWORD_PTR data) {
        auto* self = reinterpret_cast<ViewCore*>(data);
        if ((message == WM_MOVE || message == WM_MOVING) && self->controller_) {
            self->controller_->NotifyParentWindowPositionChanged();
        } else if (message == WM_NCDESTROY) {
            self->watch_parent(false);
        }
        return DefSubclassProc(window, message, wparam, lparam);
    }
    void watch_parent(bool watch) {
        if (watch == watching_parent_ || !setup_.parent) return;
        const auto id = reinterpret_cast<UINT_PTR>(this);
        if (watch) {
            watching_parent_ = SetWindowSubclass(setup_.parent, parent_message, id, reinterpret_cast<DWORD_PTR>(this));
        } else {
            RemoveWindowSubclass(setup_.parent, parent_message, id);
            watching_parent_ = false;
        }
    }

    void controller_created(HRESULT result, ICoreWebView2Controller* controller);
    void configure();
    void script_added(HRESULT result);
    void become_ready();
    void send_navigation(const url::Url& target);
    // A failure is told from the message loop, never during a call of the window (create()
    // itself may find that the environment failed already).
    void fail(const std::string& message);
    std::optional<url::Url> top_level_address() const {
        if (!webview_) return std::nullopt;
        return url::Url::parse(string_property(webview_.get(), &ICoreWebView2::get_Source));
    }

    template <class Handler, class Add, class Remove, class Interface>
    void subscribe(const ComPtr<Interface>& source, Add add, Remove remove, const ComPtr<Handler>& handler) {
        EventRegistrationToken token{};
        if (FAILED((source.get()->*add)(handler.get(), &token))) return;
        subscriptions_.emplace_back([source, remove](EventRegistrationToken t) { (source.get()->*remove)(t); }, token);
    }
    void subscribe_events();
    void add_request_filters();
    void on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    // Where a command's answer goes: the document that sent it, while it is the one there.
    struct MessageSender {
        std::function<std::uint64_t()> document;     // the number of the document there now
        std::function<void(LPCWSTR json)> post;      // posts to it
    };
    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, MessageSender sender);
    // A frame of the page: its commands come over the same channel (frames have the command
    // script too); it is forgotten when the engine says it is gone.
    void watch_frame(const ComPtr<ICoreWebView2Frame>& frame);
    void page_unresponsive();
    // Permission requests of the page and its frames, and its sharing of the screen.
    void subscribe_permissions();
    // A request for a window without an address: true when it was one (and was answered).
    bool offer_blank_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    struct Blank;
    void blank_window_made(const std::shared_ptr<Blank>& blank, ICoreWebView2Controller* controller);
    void end_blank_window(const std::shared_ptr<Blank>& blank);
    // A script dialog of the page: the window shows it, the page waits on its deferral.
    void on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);
    // Downloads (downloads go to the window's files; the engine's own download UI never shows).
    void watch_downloads();
    // The browser keys: key presses before the page has them, and the page's reports of those
    // it left alone.
    void watch_keys();
    bool key_report(ICoreWebView2WebMessageReceivedEventArgs* args);
    void download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    void answer(ICoreWebView2WebResourceRequestedEventArgs* args, const webview2::WebResponse& response);

    std::shared_ptr<EngineCore> engine_;
    WebViewSetup setup_;
    WebViewEvents events_;

    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
    std::vector<Subscription> subscriptions_;

    std::optional<RECT> bounds_;
    bool visible_ = true;
    bool focus_wanted_ = false;
    bool ready_ = false;            // scripts in place: loads may go
    bool created_reported_ = false;
    bool closed_ = false;
    bool browser_lost_ = false;     // the browser process ended: made again on the next navigate()
    bool watching_parent_ = false;
    bool controller_retried_ = false;  // a failed controller is asked for once more
    bool pinging_ = false;             // a script waits for the unresponsive page to run it
    // Counts the top-level documents: an answer over the message channel goes only to the
    // document that asked.
    std::uint64_t document_ = 0;
    struct Frame {
        ComPtr<ICoreWebView2Frame> frame;
        std::uint64_t document = 0;
        bool gone = false;
        std::vector<Subscription> subscriptions;
    };
    std::vector<std::shared_ptr<Frame>> frames_;
    // The blank windows the page has (offer_blank_window): hidden web views of the same
    // environment, each until its first navigation, its close() or its lifetime's end.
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
    // The downloads under way: their window hears when each ends.
    struct Download {
        ComPtr<ICoreWebView2DownloadOperation> operation;
        std::function<void(bool completed, std::string reason)> ended;
        std::optional<Subscription> state;
    };
    std::vector<std::shared_ptr<Download>> downloads_;
    double zoom_ = 1.0;
    // The latest loads of frames of another site than the top document's, and whether the
    // user's click or key started each: a download that one of them became goes only with it.
    struct FrameLoad {
        std::string uri;
        bool user_initiated = false;
    };
    std::deque<FrameLoad> other_site_frame_loads_;
    std::size_t scripts_pending_ = 0;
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
};

// The application's one environment, made once and shared by its web views.
class EngineCore : public std::enable_shared_from_this<EngineCore> {
public:
    EngineCore(webview2::Loader loader, std::filesystem::path data_folder, bool com_initialized)
        : loader_(loader), data_folder_(std::move(data_folder)), com_initialized_(com_initialized) {
        main_thread_poster();  // made now, on the main thread
    }
    ~EngineCore() {
        environment_.reset();
        if (com_initialized_) CoUninitialize();
    }

    // Starts making the environment; a failure here is the factory's.
    HRESULT create_environment() {
        state_ = State::Creating;
        std::weak_ptr<EngineCore> weak = weak_from_this();
        auto done = WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)(
            [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                if (auto self = weak.lock()) self->environment_created(result, environment);
                return S_OK;
            });
        const std::wstring folder = data_folder_.wstring();
        const HRESULT result = loader_.create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(),
                                                          nullptr, done.get());
        if (FAILED(result)) {
            state_ = State::Failed;
            failure_ = "The web view could not be started: " + failure_text(result);
        }
        return result;
    }

    // The view gets the environment when it is there (at once, or later).
    void request_environment(const std::shared_ptr<ViewCore>& view) {
        if (state_ == State::Lost) create_environment();
        switch (state_) {
            case State::Ready: view->environment_ready(environment_); break;
            case State::Failed: view->environment_failed(failure_); break;
            default: waiting_.push_back(view); break;
        }
    }

    void post(std::function<void()> task) { main_thread_poster().post(std::move(task)); }

    // The browser process of this environment ended: the next request makes a new one.
    void environment_lost(ICoreWebView2Environment* environment) {
        if (state_ == State::Ready && environment_.get() == environment) {
            environment_.reset();
            state_ = State::Lost;
        }
    }

private:
    enum class State { Creating, Ready, Failed, Lost };

    void environment_created(HRESULT result, ICoreWebView2Environment* environment) {
        if (SUCCEEDED(result) && environment) {
            environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
            state_ = State::Ready;
        } else {
            state_ = State::Failed;
            failure_ = result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                           ? missing_runtime_message()
                           : "The web view could not be started: " + failure_text(FAILED(result) ? result : E_FAIL);
        }
        auto waiting = std::exchange(waiting_, {});
        for (const auto& weak : waiting) {
            if (auto view = weak.lock()) request_environment(view);
        }
    }

    webview2::Loader loader_;
    std::filesystem::path data_folder_;
    bool com_initialized_;
    State state_ = State::Creating;
    std::string failure_;
    ComPtr<ICoreWebView2Environment> environment_;
    std::vector<std::weak_ptr<ViewCore>> waiting_;
};

void ViewCore::fail(const std::string& message) {
    engine_->post([weak = weak_from_this(), message] {
        auto self = weak.lock();
        if (self && !self->closed_ && self->events_.creation_failed) self->events_.creation_failed(message);
    });
}

void ViewCore::start() {
    engine_->request_environment(shared_from_this());
}

void ViewCore::environment_ready(const ComPtr<ICoreWebView2Environment>& environment) {
    if (closed_) return;
    environment_ = environment;
    std::weak_ptr<ViewCore> weak = weak_from_this();
    auto done = WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)(
        [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            if (auto self = weak.lock()) {
                self->controller_created(result, controller);
            } else if (controller) {
                controller->Close();  // its web view went away while it was being made
            }
            return S_OK;
        });
    const HRESULT result = environment_->CreateCoreWebView2Controller(setup_.parent, done.get());
    if (FAILED(result)) fail("The web view could not be made: " + failure_text(result));
}

void ViewCore::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (closed_) {
        if (controller) controller->Close();
        return;
    }
    if (FAILED(result) || !controller) {
        // The engine's documentation asks for another attempt, from a new environment, unless
        // the failure is ERROR_INVALID_STATE (the data folder is in use with other settings).
        if (result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && !std::exchange(controller_retried_, true)) {
            engine_->environment_lost(environment_.get());
            environment_.reset();
            start();
            return;
        }
        fail("The web view could not be made: " + failure_text(FAILED(result) ? result : E_FAIL));
        return;
    }
    controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
    if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) {
        controller_->Close();
        controller_.reset();
        fail("The web view could not be made: it has no page view");
        return;
    }
    browser_lost_ = false;
    configure();
}

void ViewCore::configure() {
    if (bounds_) {
        controller_->put_Bounds(*bounds_);
    } else if (setup_.parent) {
        RECT client{};
        GetClientRect(setup_.parent, &client);
        controller_->put_Bounds(client);
    }
    controller_->put_IsVisible(visible_ ? TRUE : FALSE);
    watch_parent(true);

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
        settings->put_AreDefaultContextMenusEnabled(TRUE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsZoomControlEnabled(TRUE);
        // The window shows a page's dialogs itself, so that it knows that the page waits for
        // its user then (ScriptDialogOpening comes only without the engine's own).
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        settings->put_IsScriptEnabled(TRUE);
        // The commands' channel: the engine names the document that sent each message.
        settings->put_IsWebMessageEnabled(TRUE);
#ifdef NDEBUG
        settings->put_AreDevToolsEnabled(FALSE);
#else
        settings->put_AreDevToolsEnabled(TRUE);
#endif
        // The browser's keys (find, print, zoom, reload) are the window's, which acts on them
        // once the page has left them alone; the engine's own would act before the page.
        if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
            keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        }
    }

    add_request_filters();
    subscribe_events();
    watch_downloads();
    watch_keys();

    // Loads wait until every document script is in place, so that the first document has them.
    scripts_pending_ = setup_.document_scripts.size();
    if (scripts_pending_ == 0) {
        become_ready();
        return;
    }
    std::weak_ptr<ViewCore> weak = weak_from_this();
    for (const std::string& script : setup_.document_scripts) {
        auto done = WEBVIEW2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)(
            [weak](HRESULT result, LPCWSTR) -> HRESULT {
                if (auto self = weak.lock()) self->script_added(result);
                return S_OK;
            });
        // The command script goes to every frame, as on the other desktops: a frame's commands
        // are checked against its own origin. Every other script is the top frame's.
        const bool everywhere = script == webview2::page_script_source();
        const HRESULT result = webview_->AddScriptToExecuteOnDocumentCreated(
            to_wide(everywhere ? script : webview2::top_frame_only(script)).c_str(), done.get());
        if (FAILED(result)) {
            script_added(result);
            return;
        }
    }
}

void ViewCore::add_request_filters() {
    // A plain filter sees the requests of the top document and of its same-origin frames only: a
    // frame of another origin would reach the network with its requests to the two hosts. The
    // filter with source kinds (runtimes with ICoreWebView2_22) sees every frame and worker; on
    // an older runtime the frames' navigations to the hosts are refused (FrameNavigationStarting).
    const std::wstring_view filters[] = {webview2::builtin_filter, webview2::command_filter};
    auto with_kinds = webview_.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
    for (std::wstring_view filter : filters) {
        if (with_kinds && SUCCEEDED(with_kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
                              filter.data(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                              COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL))) {
            continue;
        }
        webview_->AddWebResourceRequestedFilter(filter.data(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    }
}

void ViewCore::script_added(HRESULT result) {
    if (closed_ || scripts_pending_ == 0) return;
    if (FAILED(result)) {
        // A page without the shell's scripts would run without its command channel.
        scripts_pending_ = 0;
        fail("The web view could not take the program's page scripts: " + failure_text(result));
        return;
    }
    if (--scripts_pending_ == 0) become_ready();
}

void ViewCore::become_ready() {
    ready_ = true;
    if (focus_wanted_) {
        focus_wanted_ = false;
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    if (auto target = std::exchange(waiting_, std::nullopt)) send_navigation(*target);
    if (!created_reported_) {
        created_reported_ = true;
        if (events_.created) events_.created();
    }
}

void ViewCore::navigate(const url::Url& target) {
    if (closed_) return;
    if (browser_lost_) {
        // The browser process ended: this view is made again, in a new environment, and the
        // address loads there.
        browser_lost_ = false;
        ready_ = false;
        frames_.clear();
        subscriptions_.clear();
        if (controller_) controller_->Close();
        controller_.reset();
        webview_.reset();
        engine_->environment_lost(environment_.get());
        environment_.reset();
        own_loads_.clear();
        navigation_.reset();
        sent_.reset();
        pinging_ = false;
        waiting_ = target;
        start();
        return;
    }
    if (!ready_) {
        waiting_ = target;
        return;
    }
    send_navigation(target);
}

void ViewCore::send_navigation(const url::Url& target) {
    // Only the latest few are kept: a load that never starts (replaced at once) is forgotten.
    constexpr std::size_t kept = 8;
    own_loads_.push_back(target.href());
    if (own_loads_.size() > kept) own_loads_.pop_front();
    sent_ = target;
    if (FAILED(webview_->Navigate(to_wide(target.href()).c_str()))) {
        own_loads_.pop_back();
        sent_.reset();
    }
}

std::optional<url::Url> ViewCore::current_url() const {
    if (waiting_) return waiting_;
    if (sent_) return sent_;
    return top_level_address();
}

void ViewCore::subscribe_events() {
    // Every handler below runs only while this view is alive: its subscription ends in close().
    ViewCore* self = this;

    subscribe(webview_, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
              WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                      auto target = url::Url::parse(string_property(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri));
                      if (!target) {
                          args->put_Cancel(TRUE);
                          return S_OK;
                      }
                      BOOL user = FALSE, redirect = FALSE;
                      UINT64 id = 0;
                      args->get_IsUserInitiated(&user);
                      args->get_IsRedirected(&redirect);
                      args->get_NavigationId(&id);
                      bool allowed = true;
                      auto own = std::ranges::find(self->own_loads_, target->href());
                      if (!redirect && own != self->own_loads_.end()) {
                          self->own_loads_.erase(self->own_loads_.begin(), own + 1);
                      } else if (self->events_.navigation_starting) {
                          allowed = self->events_.navigation_starting(*target, user != FALSE, redirect != FALSE);
                      }
                      if (!allowed) {
                          args->put_Cancel(TRUE);
                          return S_OK;
                      }
                      self->sent_.reset();
                      if (redirect && self->navigation_ && self->navigation_->id == id) {
                          self->navigation_->address = *target;
                      } else {
                          self->navigation_ = Navigation{id, *target, false};
                      }
                      return S_OK;
                  }));

    // The address shown changed (a load started, or the page moved within its document).
    subscribe(webview_, &ICoreWebView2::add_SourceChanged, &ICoreWebView2::remove_SourceChanged,
              WEBVIEW2_HANDLER(ICoreWebView2SourceChangedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) -> HRESULT {
                      self->sent_.reset();
                      return S_OK;
                  }));

    subscribe(webview_, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
              WEBVIEW2_HANDLER(ICoreWebView2ContentLoadingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) -> HRESULT {
                      // A new top-level document: answers for the one before it are dropped.
                      ++self->document_;
                      BOOL error_page = FALSE;
                      args->get_IsErrorPage(&error_page);
                      if (error_page) return S_OK;
                      UINT64 id = 0;
                      args->get_NavigationId(&id);
                      std::optional<url::Url> address;
                      if (self->navigation_ && self->navigation_->id == id) {
                          self->navigation_->response_arrived = true;
                          address = self->navigation_->address;
                      } else {
                          address = self->top_level_address();
                      }
                      if (address && self->events_.response_started) self->events_.response_started(*address);
                      return S_OK;
                  }));

    subscribe(webview_, &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
              WEBVIEW2_HANDLER(ICoreWebView2NavigationCompletedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                      BOOL success = FALSE;
                      COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                      UINT64 id = 0;
                      args->get_IsSuccess(&success);
                      args->get_WebErrorStatus(&status);
                      args->get_NavigationId(&id);
                      // Only the load under way is the window's: one it replaced, or one the
                      // hook refused, ends without a word.
                      if (!self->navigation_ || self->navigation_->id != id) return S_OK;
                      const url::Url address = self->navigation_->address;
                      bool response_arrived = self->navigation_->response_arrived;
                      self->navigation_.reset();
                      ComPtr<ICoreWebView2NavigationCompletedEventArgs> completed =
                          ComPtr<ICoreWebView2NavigationCompletedEventArgs>::retain(args);
                      if (auto with_status = completed.query<ICoreWebView2NavigationCompletedEventArgs2>(
                              IID_ICoreWebView2NavigationCompletedEventArgs2)) {
                          int http_status = 0;
                          if (SUCCEEDED(with_status->get_HttpStatusCode(&http_status)) && http_status > 0) {
                              response_arrived = true;
                          }
                      }
                      const auto outcome = webview2::load_outcome(success != FALSE, status, response_arrived);
                      if (outcome == webview2::LoadOutcome::Cancelled) return S_OK;
                      if (self->events_.navigation_completed) {
                          self->events_.navigation_completed(address, outcome == webview2::LoadOutcome::Reached);
                      }
                      return S_OK;
                  }));

    // A download ends its navigation as an aborted connection, and the engine may say so before
    // it says that the download started: the response that arrived tells the two apart.
    if (auto with_responses = webview_.query<ICoreWebView2_2>(IID_ICoreWebView2_2)) {
        subscribe(with_responses, &ICoreWebView2_2::add_WebResourceResponseReceived,
                  &ICoreWebView2_2::remove_WebResourceResponseReceived,
                  WEBVIEW2_HANDLER(ICoreWebView2WebResourceResponseReceivedEventHandler)(
                      [self](ICoreWebView2*, ICoreWebView2WebResourceResponseReceivedEventArgs* args) -> HRESULT {
                          if (!self->navigation_) return S_OK;
                          ComPtr<ICoreWebView2WebResourceRequest> request;
                          if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
                          auto address = url::Url::parse(string_property(request.get(), &ICoreWebView2WebResourceRequest::get_Uri));
                          if (address && *address == self->navigation_->address) self->navigation_->response_arrived = true;
                          return S_OK;
                      }));
    }

    subscribe(webview_, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
              WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                      // Never a second window: the window decides what becomes of the address.
                      args->put_Handled(TRUE);
                      if (self->offer_blank_window(args)) return S_OK;
                      BOOL user = FALSE;
                      args->get_IsUserInitiated(&user);
                      auto target = url::Url::parse(string_property(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri));
                      if (target && self->events_.new_window_requested) {
                          self->events_.new_window_requested(*target, user != FALSE);
                      }
                      return S_OK;
                  }));

    subscribe_permissions();

    subscribe(webview_, &ICoreWebView2::add_ScriptDialogOpening, &ICoreWebView2::remove_ScriptDialogOpening,
              WEBVIEW2_HANDLER(ICoreWebView2ScriptDialogOpeningEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) -> HRESULT {
                      self->on_script_dialog(args);
                      return S_OK;
                  }));

    subscribe(webview_, &ICoreWebView2::add_ContainsFullScreenElementChanged,
              &ICoreWebView2::remove_ContainsFullScreenElementChanged,
              WEBVIEW2_HANDLER(ICoreWebView2ContainsFullScreenElementChangedEventHandler)(
                  [self](ICoreWebView2* sender, IUnknown*) -> HRESULT {
                      BOOL fullscreen = FALSE;
                      if (FAILED(sender->get_ContainsFullScreenElement(&fullscreen))) return S_OK;
                      if (self->events_.page_fullscreen) self->events_.page_fullscreen(fullscreen != FALSE);
                      return S_OK;
                  }));

    subscribe(webview_, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
              WEBVIEW2_HANDLER(ICoreWebView2ProcessFailedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                      COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
                      args->get_ProcessFailedKind(&kind);
                      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                          self->page_unresponsive();
                          return S_OK;
                      }
                      if (!webview2::page_process_lost(kind)) return S_OK;
                      // The web view is made again on the next navigate(), outside this handler.
                      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) self->browser_lost_ = true;
                      self->navigation_.reset();
                      if (self->events_.process_failed) self->events_.process_failed();
                      return S_OK;
                  }));

    subscribe(webview_, &ICoreWebView2::add_DocumentTitleChanged, &ICoreWebView2::remove_DocumentTitleChanged,
              WEBVIEW2_HANDLER(ICoreWebView2DocumentTitleChangedEventHandler)(
                  [self](ICoreWebView2* sender, IUnknown*) -> HRESULT {
                      if (self->events_.title_changed) {
                          self->events_.title_changed(string_property(sender, &ICoreWebView2::get_DocumentTitle));
                      }
                      return S_OK;
                  }));

    // The engine's own dialog about another program never shows: the window's policy decides.
    if (auto webview18 = webview_.query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
        subscribe(webview18, &ICoreWebView2_18::add_LaunchingExternalUriScheme,
                  &ICoreWebView2_18::remove_LaunchingExternalUriScheme,
                  WEBVIEW2_HANDLER(ICoreWebView2LaunchingExternalUriSchemeEventHandler)(
                      [self](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) -> HRESULT {
                          args->put_Cancel(TRUE);
                          BOOL user = FALSE;
                          args->get_IsUserInitiated(&user);
                          auto target = url::Url::parse(
                              string_property(args, &ICoreWebView2LaunchingExternalUriSchemeEventArgs::get_Uri));
                          if (target && self->events_.external_scheme_requested) {
                              self->events_.external_scheme_requested(*target, user != FALSE);
                          }
                          return S_OK;
                      }));
    }

    subscribe(webview_, &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
              WEBVIEW2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                      if (self->key_report(args)) return S_OK;
                      self->on_web_message(
                          args, {[self] { return self->document_; },
                                 [self](LPCWSTR json) { self->webview_->PostWebMessageAsJson(json); }});
                      return S_OK;
                  }));

    if (auto webview4 = webview_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        subscribe(webview4, &ICoreWebView2_4::add_FrameCreated, &ICoreWebView2_4::remove_FrameCreated,
                  WEBVIEW2_HANDLER(ICoreWebView2FrameCreatedEventHandler)(
                      [self](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                          ComPtr<ICoreWebView2Frame> frame;
                          if (SUCCEEDED(args->get_Frame(frame.put())) && frame) self->watch_frame(frame);
                          return S_OK;
                      }));
    }

    // The loads of frames are never the hook's; but a frame never shows a built-in page inside
    // a page that isn't one, nor loads the command host.
    subscribe(webview_, &ICoreWebView2::add_FrameNavigationStarting, &ICoreWebView2::remove_FrameNavigationStarting,
              WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                      const auto target = webview2::classify_request(
                          string_property(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri));
                      using Host = webview2::InterceptedRequest::Host;
                      if (target.host == Host::Command) {
                          args->put_Cancel(TRUE);
                      } else if (target.host == Host::Builtin) {
                          auto top = self->top_level_address();
                          if (!top || !is_builtin_origin(*top)) args->put_Cancel(TRUE);
                      }
                      return S_OK;
                  }));

    subscribe(webview_, &ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
              WEBVIEW2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                      self->on_web_resource(args);
                      return S_OK;
                  }));
}

void ViewCore::answer(ICoreWebView2WebResourceRequestedEventArgs* args, const webview2::WebResponse& response) {
    if (!environment_) return;
    ComPtr<IStream> content;
    if (!response.body.empty()) {
        content = ComPtr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                                           static_cast<UINT>(response.body.size())));
    }
    ComPtr<ICoreWebView2WebResourceResponse> made;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(content.get(), response.status,
                                                          to_wide(response.reason).c_str(),
                                                          to_wide(response.headers).c_str(), made.put()))) {
        args->put_Response(made.get());
    }
}

void ViewCore::on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    const auto intercepted =
        webview2::classify_request(string_property(request.get(), &ICoreWebView2WebResourceRequest::get_Uri));
    using Host = webview2::InterceptedRequest::Host;
    if (intercepted.host == Host::Elsewhere) return;

    if (intercepted.host == Host::Builtin) {
        if (!events_.builtin_requested) {
            answer(args, webview2::text_response(404, "Not found"));
            return;
        }
        answer(args, webview2::builtin_response(events_.builtin_requested(BuiltinRequest{intercepted.path})));
        return;
    }

    detail::IpcRequest ipc;
    ipc.command = intercepted.path;
    ipc.method = string_property(request.get(), &ICoreWebView2WebResourceRequest::get_Method);
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
        BOOL has_origin = FALSE;
        if (SUCCEEDED(headers->Contains(L"Origin", &has_origin)) && has_origin) {
            LPWSTR origin = nullptr;
            if (SUCCEEDED(headers->GetHeader(L"Origin", &origin))) {
                ipc.origin = take_string(origin);
            } else {
                CoTaskMemFree(origin);
            }
        }
    }
    ComPtr<IStream> body;
    request->get_Content(body.put());
    auto read = read_body(body.get());
    if (!read) {
        answer(args, read.error());
        return;
    }
    ipc.body = std::move(*read);
    if (!events_.command) {
        answer(args, webview2::text_response(503, "Nothing answers commands in this window."));
        return;
    }

    // A command answered at once gets its response in this handler; one answered later keeps
    // the request waiting on its deferral until then.
    struct Pending {
        ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
        bool answered = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args);
    std::weak_ptr<ViewCore> weak = weak_from_this();
    auto finish = [weak, pending](const detail::IpcResponse& response) {
        if (std::exchange(pending->answered, true)) return;
        if (auto self = weak.lock(); self && !self->closed_) {
            self->answer(pending->args.get(), webview2::command_response(response));
        }
        if (pending->deferral) pending->deferral->Complete();
        pending->deferral.reset();
        pending->args.reset();
    };
    // The window replies on the main thread; a reply from elsewhere is carried there, since the
    // request's objects belong to the main thread's apartment.
    events_.command(std::move(ipc), [finish, poster = &main_thread_poster()](detail::IpcResponse response) {
        if (poster->on_its_thread()) {
            finish(response);
        } else {
            poster->post([finish, response = std::move(response)] { finish(response); });
        }
    });
    if (pending->answered) return;
    if (FAILED(args->GetDeferral(pending->deferral.put())) || !pending->deferral) {
        pending->answered = true;
        answer(args, webview2::text_response(503, "The request could not wait for its answer."));
    }
}

void ViewCore::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, MessageSender sender) {
    // The document that sent it, as the engine knows it: its origin is the caller's.
    const std::string source = string_property(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source);
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text))) {
        CoTaskMemFree(text);
        return;  // not one of the command script's messages (those are strings)
    }
    auto call = webview2::read_command_message(take_string(text));
    if (!call) return;
    detail::IpcRequest ipc;
    ipc.method = "POST";
    ipc.command = std::move(call->command);
    ipc.body = std::move(call->body);
    const auto address = url::Url::parse(source);
    ipc.origin = address ? address->origin() : std::string("null");

    std::weak_ptr<ViewCore> weak = weak_from_this();
    const std::uint64_t document = sender.document();
    auto finish = [weak, document, sender, id = std::move(call->id)](const detail::IpcResponse& response) {
        auto self = weak.lock();
        if (!self || self->closed_ || !self->webview_ || self->browser_lost_ || sender.document() != document) return;
        sender.post(to_wide(webview2::command_reply(id, response)).c_str());
    };
    if (ipc.body.size() > webview2::max_command_body) {
        finish(detail::IpcResponse{413, "text/plain; charset=utf-8", "The request is too large.", {}});
        return;
    }
    if (!events_.command) {
        finish(detail::IpcResponse{503, "text/plain; charset=utf-8", "Nothing answers commands in this window.", {}});
        return;
    }
    events_.command(std::move(ipc), [finish, poster = &main_thread_poster()](detail::IpcResponse response) {
        if (poster->on_its_thread()) {
            finish(response);
        } else {
            poster->post([finish, response = std::move(response)] { finish(response); });
        }
    });
}

void ViewCore::watch_frame(const ComPtr<ICoreWebView2Frame>& frame) {
    auto channel = frame.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    if (!channel) return;  // a runtime whose frames have no message channel
    auto watched = std::make_shared<Frame>();
    watched->frame = frame;
    frames_.push_back(watched);
    std::weak_ptr<ViewCore> weak_view = weak_from_this();
    std::weak_ptr<Frame> weak = watched;
    auto keep = [&](auto source, auto add, auto remove, auto handler) {
        EventRegistrationToken token{};
        if (FAILED((source.get()->*add)(handler.get(), &token))) return;
        watched->subscriptions.emplace_back([source, remove](EventRegistrationToken t) { (source.get()->*remove)(t); },
                                            token);
    };
    keep(channel, &ICoreWebView2Frame2::add_WebMessageReceived, &ICoreWebView2Frame2::remove_WebMessageReceived,
         WEBVIEW2_HANDLER(ICoreWebView2FrameWebMessageReceivedEventHandler)(
             [weak_view, weak, channel](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                 auto self = weak_view.lock();
                 auto frame = weak.lock();
                 if (!self || !frame || frame->gone) return S_OK;
                 self->on_web_message(args, {[weak] {
                                                 auto frame = weak.lock();
                                                 // A frame that is gone has no document to answer.
                                                 return frame && !frame->gone ? frame->document : ~std::uint64_t{0};
                                             },
                                             [channel](LPCWSTR json) { channel->PostWebMessageAsJson(json); }});
                 return S_OK;
             }));
    keep(channel, &ICoreWebView2Frame2::add_ContentLoading, &ICoreWebView2Frame2::remove_ContentLoading,
         WEBVIEW2_HANDLER(ICoreWebView2FrameContentLoadingEventHandler)(
             [weak](ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                 if (auto frame = weak.lock()) ++frame->document;
                 return S_OK;
             }));
    keep(frame, &ICoreWebView2Frame::add_Destroyed, &ICoreWebView2Frame::remove_Destroyed,
         WEBVIEW2_HANDLER(ICoreWebView2FrameDestroyedEventHandler)([weak_view, weak](ICoreWebView2Frame*, IUnknown*) -> HRESULT {
             auto frame = weak.lock();
             if (!frame) return S_OK;
             frame->gone = true;
             // Forgotten from the message loop, not inside its own handler.
             if (auto self = weak_view.lock()) {
                 self->engine_->post([weak_view, frame] {
                     if (auto self = weak_view.lock()) std::erase(self->frames_, frame);
                 });
             }
             return S_OK;
         }));
    // The frames inside it, where the runtime tells of them.
    if (auto nested = frame.query<ICoreWebView2Frame7>(IID_ICoreWebView2Frame7)) {
        keep(nested, &ICoreWebView2Frame7::add_FrameCreated, &ICoreWebView2Frame7::remove_FrameCreated,
             WEBVIEW2_HANDLER(ICoreWebView2FrameChildFrameCreatedEventHandler)(
                 [weak_view](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                     auto self = weak_view.lock();
                     ComPtr<ICoreWebView2Frame> child;
                     if (self && !self->closed_ && SUCCEEDED(args->get_Frame(child.put())) && child) self->watch_frame(child);
                     return S_OK;
                 }));
    }
}

void ViewCore::watch_downloads() {
    auto webview4 = webview_.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
    if (!webview4) return;
    ViewCore* self = this;
    subscribe(webview4, &ICoreWebView2_4::add_DownloadStarting, &ICoreWebView2_4::remove_DownloadStarting,
              WEBVIEW2_HANDLER(ICoreWebView2DownloadStartingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                      self->download_starting(args);
                      return S_OK;
                  }));
    // The engine names neither the document that started a download nor whether the user did;
    // a frame's own load that becomes one is the one case where it tells both.
    subscribe(webview_, &ICoreWebView2::add_FrameNavigationStarting, &ICoreWebView2::remove_FrameNavigationStarting,
              WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                      const std::string uri = string_property(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
                      const auto target = url::Url::parse(uri);
                      const auto top = self->top_level_address();
                      if (!target || (top && target->origin() == top->origin())) return S_OK;
                      BOOL user = FALSE;
                      args->get_IsUserInitiated(&user);
                      constexpr std::size_t kept = 16;
                      self->other_site_frame_loads_.push_back({uri, user != FALSE});
                      if (self->other_site_frame_loads_.size() > kept) self->other_site_frame_loads_.pop_front();
                      return S_OK;
                  }));
}

void ViewCore::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    // The engine's own download bar never shows, also for a download it is told to cancel.
    args->put_Handled(TRUE);
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation || !events_.download_starting) {
        args->put_Cancel(TRUE);
        return;
    }
    DownloadStart start;
    start.source = string_property(operation.get(), &ICoreWebView2DownloadOperation::get_Uri);
    // A frame of another site that loads a download by itself gets nothing, and nothing shows.
    const auto frame_load = std::find_if(other_site_frame_loads_.rbegin(), other_site_frame_loads_.rend(),
                                         [&](const FrameLoad& load) { return load.uri == start.source; });
    if (frame_load != other_site_frame_loads_.rend() && !frame_load->user_initiated) {
        args->put_Cancel(TRUE);
        return;
    }
    // The engine's path names the file as the engine would save it: its name is the suggestion.
    const std::string engine_path = string_property(args, &ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath);
    start.suggested_name = from_wide(std::filesystem::path(to_wide(engine_path)).filename().native());
    auto target = events_.download_starting(start);
    if (!target) {
        args->put_Cancel(TRUE);
        return;
    }
    // The engine writes over the window's own file, which is there already.
    if (FAILED(args->put_ResultFilePath(target->file.c_str()))) {
        args->put_Cancel(TRUE);
        if (target->ended) target->ended(false, "the web view could not write to " + from_wide(target->file.native()));
        return;
    }
    auto download = std::make_shared<Download>();
    download->operation = operation;
    download->ended = std::move(target->ended);
    downloads_.push_back(download);
    std::weak_ptr<ViewCore> weak_view = weak_from_this();
    std::weak_ptr<Download> weak = download;
    EventRegistrationToken token{};
    auto handler = WEBVIEW2_HANDLER(ICoreWebView2StateChangedEventHandler)(
        [weak_view, weak](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
            auto self = weak_view.lock();
            auto download = weak.lock();
            if (!self || !download || self->closed_) return S_OK;
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            sender->get_State(&state);
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;  // paused and resumed
            COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) sender->get_InterruptReason(&reason);
            auto ended = std::exchange(download->ended, nullptr);
            // Forgotten from the message loop, not inside its own handler.
            self->engine_->post([weak_view, download] {
                if (auto self = weak_view.lock()) std::erase(self->downloads_, download);
            });
            if (ended) {
                ended(state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                      state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? std::string() : webview2::download_failure_text(reason));
            }
            return S_OK;
        });
    if (SUCCEEDED(operation->add_StateChanged(handler.get(), &token))) {
        download->state.emplace([operation](EventRegistrationToken t) { operation->remove_StateChanged(t); }, token);
    }
}

namespace {

// The web's name (KeyboardEvent.code) of a key by its scan code, for the keys that the browser
// keys use; empty for any other.
std::string key_code(UINT scan, bool extended) {
    switch (scan) {
        case 0x13: return "KeyR";
        case 0x21: return "KeyF";
        case 0x19: return "KeyP";
        case 0x11: return "KeyW";
        case 0x10: return "KeyQ";
        case 0x0D: return "Equal";
        case 0x0C: return "Minus";
        case 0x0B: return "Digit0";
        case 0x3D: return "F3";
        case 0x3F: return "F5";
        case 0x57: return "F11";
        case 0x4E: return "NumpadAdd";
        case 0x4A: return "NumpadSubtract";
        case 0x52: return extended ? "" : "Numpad0";
        case 0x4B: return extended ? "ArrowLeft" : "";
        case 0x4D: return extended ? "ArrowRight" : "";
        default: return {};
    }
}

}  // namespace

void ViewCore::watch_keys() {
    ViewCore* self = this;
    // A web view made again (its browser process ended) keeps the zoom it had.
    if (zoom_ != 1.0) controller_->put_ZoomFactor(zoom_);
    subscribe(controller_, &ICoreWebView2Controller::add_AcceleratorKeyPressed,
              &ICoreWebView2Controller::remove_AcceleratorKeyPressed,
              WEBVIEW2_HANDLER(ICoreWebView2AcceleratorKeyPressedEventHandler)(
                  [self](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
                      COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
                      args->get_KeyEventKind(&kind);
                      if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
                          return S_OK;
                      }
                      COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
                      args->get_PhysicalKeyStatus(&status);
                      KeyPress key;
                      key.code = key_code(status.ScanCode, status.IsExtendedKey != FALSE);
                      if (key.code.empty() || !self->events_.key_pressed) return S_OK;
                      key.ctrl = GetKeyState(VK_CONTROL) < 0;
                      key.shift = GetKeyState(VK_SHIFT) < 0;
                      key.alt = GetKeyState(VK_MENU) < 0;
                      if (self->events_.key_pressed(key)) args->put_Handled(TRUE);
                      return S_OK;
                  }));
    subscribe(controller_, &ICoreWebView2Controller::add_ZoomFactorChanged,
              &ICoreWebView2Controller::remove_ZoomFactorChanged,
              WEBVIEW2_HANDLER(ICoreWebView2ZoomFactorChangedEventHandler)(
                  [self](ICoreWebView2Controller* sender, IUnknown*) -> HRESULT {
                      double level = 1.0;
                      if (FAILED(sender->get_ZoomFactor(&level)) || level == self->zoom_) return S_OK;
                      self->zoom_ = level;
                      if (self->events_.zoom_changed) self->events_.zoom_changed(level);
                      return S_OK;
                  }));
}

bool ViewCore::key_report(ICoreWebView2WebMessageReceivedEventArgs* args) {
    const std::string json = string_property(args, &ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson);
    const auto message = Json::parse(json, nullptr, false);
    if (!message.is_object() || !message.contains("shellKey")) return false;
    const auto& key = message["shellKey"];
    if (!key.is_object() || !events_.page_left_key) return true;
    KeyPress press;
    press.code = key.value("code", "");
    press.ctrl = key.value("ctrl", false);
    press.shift = key.value("shift", false);
    press.alt = key.value("alt", false);
    events_.page_left_key(press);
    return true;
}

void ViewCore::print() {
    if (!webview_ || !ready_ || browser_lost_) return;
    if (auto printing = webview_.query<ICoreWebView2_16>(IID_ICoreWebView2_16)) {
        printing->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER);
    } else {
        // A runtime without the print dialog's call: the page's own print.
        execute_script("window.print()");
    }
}

void ViewCore::find() {
    if (!webview_ || !ready_ || browser_lost_ || !environment_) return;
    auto with_find = webview_.query<ICoreWebView2_28>(IID_ICoreWebView2_28);
    auto options_maker = environment_.query<ICoreWebView2Environment15>(IID_ICoreWebView2Environment15);
    if (!with_find || !options_maker) return;  // a runtime without a find bar
    ComPtr<ICoreWebView2Find> finder;
    ComPtr<ICoreWebView2FindOptions> options;
    if (FAILED(with_find->get_Find(finder.put())) || !finder ||
        FAILED(options_maker->CreateFindOptions(options.put())) || !options) {
        return;
    }
    // The engine's own bar, where the user types what to find.
    options->put_SuppressDefaultFindDialog(FALSE);
    options->put_FindTerm(L"");
    finder->Start(options.get(), WEBVIEW2_HANDLER(ICoreWebView2FindStartCompletedHandler)(nullptr).get());
}

void ViewCore::page_unresponsive() {
    if (events_.unresponsive) events_.unresponsive();
    // The engine says nothing when the page answers again: a script it runs once the page is
    // free says so.
    if (pinging_ || !webview_) return;
    pinging_ = true;
    std::weak_ptr<ViewCore> weak = weak_from_this();
    const HRESULT sent = webview_->ExecuteScript(
        L"0", WEBVIEW2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler)([weak](HRESULT, LPCWSTR) -> HRESULT {
                  auto self = weak.lock();
                  if (!self || self->closed_) return S_OK;
                  self->pinging_ = false;
                  if (self->events_.responsive) self->events_.responsive();
                  return S_OK;
              }).get());
    if (FAILED(sent)) pinging_ = false;
}

// Blank windows. A web app often opens a window without an address at the user's click
// (`w = window.open('')`) and gives it its address once its server has answered
// (`w.location = url`); a request the engine answers with no window leaves the page a window
// object that never loads. So a page that the window lets have one (at the user's gesture) gets
// a web view of the same environment, never shown and never navigated before it is handed over
// (as the SDK asks of NewWindow): its first navigation to an address is the page's request for a
// window of that address, which goes to the window, never into the blank view; then it ends.

namespace {

// The lifetime timers of blank windows, by id: a thread timer knows no object.
std::map<UINT_PTR, std::function<void()>>& blank_timers() {
    static auto* timers = new std::map<UINT_PTR, std::function<void()>>();
    return *timers;
}

void CALLBACK blank_timer_fired(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto& timers = blank_timers();
    auto found = timers.find(id);
    if (found == timers.end()) return;
    auto fire = std::move(found->second);
    timers.erase(found);
    fire();
}

bool is_blank_address(const std::string& address) { return address.empty() || address == "about:blank"; }

}  // namespace

bool ViewCore::offer_blank_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (!is_blank_address(string_property(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri))) return false;
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    // Refused: a window that loads nothing (Handled, no NewWindow).
    if (!events_.blank_window_requested || !environment_ || !events_.blank_window_requested(user != FALSE)) return true;
    auto blank = std::make_shared<Blank>();
    blank->request = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(args);
    if (FAILED(args->GetDeferral(blank->deferral.put()))) blank->deferral.reset();
    blanks_.push_back(blank);
    std::weak_ptr<ViewCore> weak = weak_from_this();
    std::weak_ptr<Blank> weak_blank = blank;
    auto done = WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)(
        [weak, weak_blank](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            auto self = weak.lock();
            auto blank = weak_blank.lock();
            if (!self || !blank || blank->ended || FAILED(result) || !controller) {
                if (controller) controller->Close();
                if (self && blank) self->end_blank_window(blank);
                return S_OK;
            }
            self->blank_window_made(blank, controller);
            return S_OK;
        });
    // A message-only parent: the view is never shown, and takes nothing of the window.
    if (FAILED(environment_->CreateCoreWebView2Controller(HWND_MESSAGE, done.get()))) end_blank_window(blank);
    return true;
}

void ViewCore::blank_window_made(const std::shared_ptr<Blank>& blank, ICoreWebView2Controller* controller) {
    blank->controller = ComPtr<ICoreWebView2Controller>::retain(controller);
    if (FAILED(controller->get_CoreWebView2(blank->webview.put())) || !blank->webview) {
        end_blank_window(blank);
        return;
    }
    controller->put_IsVisible(FALSE);
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(blank->webview->get_Settings(settings.put())) && settings) {
        // Its dialogs are answered at once (nobody would see them); it has no commands.
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        settings->put_IsWebMessageEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
    }
    std::weak_ptr<ViewCore> weak = weak_from_this();
    std::weak_ptr<Blank> weak_blank = blank;
    auto later_end = [weak, weak_blank] {
        // Not from inside one of its own handlers.
        main_thread_poster().post([weak, weak_blank] {
            auto self = weak.lock();
            auto blank = weak_blank.lock();
            if (self && blank) self->end_blank_window(blank);
        });
    };
    auto keep = [&](auto add, auto remove, auto handler) {
        EventRegistrationToken token{};
        auto source = blank->webview;
        if (FAILED((source.get()->*add)(handler.get(), &token))) return;
        blank->subscriptions.emplace_back([source, remove](EventRegistrationToken t) { (source.get()->*remove)(t); },
                                          token);
    };
    keep(&ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
         WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)(
             [weak, weak_blank, later_end](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                 const std::string address = string_property(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
                 if (is_blank_address(address)) return S_OK;  // the empty document it starts with
                 args->put_Cancel(TRUE);
                 auto self = weak.lock();
                 auto blank = weak_blank.lock();
                 if (!self || !blank || blank->ended) return S_OK;
                 blank->ended = true;  // one address only
                 later_end();
                 auto target = url::Url::parse(address);
                 if (target && self->events_.blank_window_navigated) self->events_.blank_window_navigated(*target);
                 return S_OK;
             }));
    keep(&ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
         WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler)(
             [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                 args->put_Handled(TRUE);  // no windows of its own
                 return S_OK;
             }));
    keep(&ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
         WEBVIEW2_HANDLER(ICoreWebView2PermissionRequestedEventHandler)(
             [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                 args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                 return S_OK;
             }));
    keep(&ICoreWebView2::add_WindowCloseRequested, &ICoreWebView2::remove_WindowCloseRequested,
         WEBVIEW2_HANDLER(ICoreWebView2WindowCloseRequestedEventHandler)(
             [later_end](ICoreWebView2*, IUnknown*) -> HRESULT {
                 later_end();
                 return S_OK;
             }));
    const HRESULT handed = blank->request->put_NewWindow(blank->webview.get());
    blank->request.reset();
    if (blank->deferral) blank->deferral->Complete();
    blank->deferral.reset();
    if (FAILED(handed)) {
        end_blank_window(blank);
        return;
    }
    blank->timer = SetTimer(nullptr, 0, static_cast<UINT>(blank_window_lifetime.count()), blank_timer_fired);
    if (blank->timer) blank_timers()[blank->timer] = later_end;
}

void ViewCore::end_blank_window(const std::shared_ptr<Blank>& blank) {
    auto held = blank;  // the caller's may be the entry erased below
    held->ended = true;
    if (held->timer) {
        KillTimer(nullptr, held->timer);
        blank_timers().erase(held->timer);
        held->timer = 0;
    }
    held->subscriptions.clear();
    // A request still waiting for its view gets none: a window that loads nothing.
    if (held->deferral) held->deferral->Complete();
    held->deferral.reset();
    held->request.reset();
    if (held->controller) held->controller->Close();
    held->controller.reset();
    held->webview.reset();
    std::erase(blanks_, held);
}

void ViewCore::on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    args->get_Kind(&kind);
    ScriptDialog dialog;
    switch (kind) {
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM: dialog.kind = ScriptDialog::Kind::Confirm; break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT: dialog.kind = ScriptDialog::Kind::Prompt; break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD: dialog.kind = ScriptDialog::Kind::BeforeUnload; break;
        default: dialog.kind = ScriptDialog::Kind::Alert; break;
    }
    dialog.message = string_property(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_Message);
    dialog.default_text = string_property(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_DefaultText);
    auto page = url::Url::parse(string_property(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_Uri));
    // Without a document to name, or a window to show it, the dialog is dismissed (as the
    // engine does when nobody shows it): an alert is read by nobody, a question answered no.
    if (!page || !events_.script_dialog) return;
    dialog.page = std::move(*page);
    auto held = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::retain(args);
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return;
    auto once = std::make_shared<bool>(false);
    events_.script_dialog(dialog, [held, deferral, once](bool accepted, std::string text) {
        if (std::exchange(*once, true)) return;
        if (accepted) {
            held->put_ResultText(to_wide(text).c_str());
            held->Accept();
        }
        deferral->Complete();
    });
}

// Every permission request is the window's: it waits on its deferral until the window has an
// answer (its user's, or its own), and is then granted or denied for this request only. The
// engine's own prompt never shows, and nothing is kept in the profile: an answer holds as long
// as the window keeps it, which is until the program quits. The engine raises a frame's request
// here too, with the frame's origin as its address.
void ViewCore::subscribe_permissions() {
    ViewCore* self = this;
    // Whether the handler has returned, and whether the request was answered.
    struct Answering {
        bool returned = false;
        bool answered = false;
    };
    // Asks the window about the document at `address` (none: refused) and calls `settle` once, on
    // the main thread, with the answer.
    auto ask = [self](PermissionRequest::Kind kind, std::optional<url::Url> address,
                      std::function<void(bool)> settle) {
        if (!address || !self->events_.permission_requested) {
            settle(false);
            return;
        }
        PermissionRequest request;
        request.kind = kind;
        request.page = std::move(*address);
        std::weak_ptr<ViewCore> weak = self->weak_from_this();
        auto once = std::make_shared<bool>(false);
        self->events_.permission_requested(request, [weak, once, settle = std::move(settle)](bool allowed) {
            if (std::exchange(*once, true)) return;
            auto view = weak.lock();
            // A view that has gone has no page to answer; its deferral is completed all the same.
            settle(allowed && view && !view->closed_);
        });
    };

    subscribe(webview_, &ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
              WEBVIEW2_HANDLER(ICoreWebView2PermissionRequestedEventHandler)(
                  [ask](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                      COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
                      args->get_PermissionKind(&kind);
                      auto held = ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args);
                      // Where the runtime can be told so, the answer is this request's only.
                      if (auto saving = held.query<ICoreWebView2PermissionRequestedEventArgs3>(
                              IID_ICoreWebView2PermissionRequestedEventArgs3)) {
                          saving->put_SavesInProfile(FALSE);
                      }
                      ComPtr<ICoreWebView2Deferral> deferral;
                      if (FAILED(args->GetDeferral(deferral.put()))) deferral.reset();
                      auto progress = std::make_shared<Answering>();
                      ask(webview2::permission_kind(kind),
                          url::Url::parse(string_property(args, &ICoreWebView2PermissionRequestedEventArgs::get_Uri)),
                          [held, deferral, progress](bool allowed) {
                              // Without a deferral only an answer given in the handler counts.
                              if (!deferral && progress->returned) return;
                              progress->answered = true;
                              held->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                      : COREWEBVIEW2_PERMISSION_STATE_DENY);
                              if (deferral) deferral->Complete();
                          });
                      progress->returned = true;
                      // No answer could wait: the engine must not ask by itself.
                      if (!deferral && !progress->answered) args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                      return S_OK;
                  }));
    // Sharing the screen has an event of its own in runtimes that have it; what is shared is
    // then chosen in the engine's own picker.
    if (auto webview27 = webview_.query<ICoreWebView2_27>(IID_ICoreWebView2_27)) {
        subscribe(webview27, &ICoreWebView2_27::add_ScreenCaptureStarting, &ICoreWebView2_27::remove_ScreenCaptureStarting,
                  WEBVIEW2_HANDLER(ICoreWebView2ScreenCaptureStartingEventHandler)(
                      [ask](ICoreWebView2*, ICoreWebView2ScreenCaptureStartingEventArgs* args) -> HRESULT {
                          std::optional<url::Url> address;
                          ComPtr<ICoreWebView2FrameInfo> frame;
                          if (SUCCEEDED(args->get_OriginalSourceFrameInfo(frame.put())) && frame) {
                              address = url::Url::parse(string_property(frame.get(), &ICoreWebView2FrameInfo::get_Source));
                          }
                          auto held = ComPtr<ICoreWebView2ScreenCaptureStartingEventArgs>::retain(args);
                          ComPtr<ICoreWebView2Deferral> deferral;
                          if (FAILED(args->GetDeferral(deferral.put()))) deferral.reset();
                          auto progress = std::make_shared<Answering>();
                          ask(PermissionRequest::Kind::Screen, std::move(address), [held, deferral, progress](bool allowed) {
                              if (!deferral && progress->returned) return;
                              progress->answered = true;
                              if (!allowed) held->put_Cancel(TRUE);
                              if (deferral) deferral->Complete();
                          });
                          progress->returned = true;
                          if (!deferral && !progress->answered) args->put_Cancel(TRUE);
                          return S_OK;
                      }));
    }
}

// The web view a window holds: its state lives on in its handlers only as long as it does.
class WebView2View final : public WebView {
public:
    explicit WebView2View(std::shared_ptr<ViewCore> core) : core_(std::move(core)) {}
    ~WebView2View() override { core_->close(); }

    void set_bounds(const RECT& bounds) override { core_->set_bounds(bounds); }
    void set_visible(bool visible) override { core_->set_visible(visible); }
    void focus() override { core_->focus(); }
    void navigate(const url::Url& target) override { core_->navigate(target); }
    void stop() override { core_->stop(); }
    std::optional<url::Url> current_url() const override { return core_->current_url(); }
    void execute_script(const std::string& script) override { core_->execute_script(script); }
    void reload() override { core_->reload(); }
    void reload_bypassing_cache() override { core_->reload_bypassing_cache(); }
    void go_back() override { core_->go_back(); }
    void go_forward() override { core_->go_forward(); }
    void set_zoom(double level) override { core_->set_zoom(level); }
    double zoom() const override { return core_->zoom(); }
    void print() override { core_->print(); }
    void find() override { core_->find(); }

private:
    std::shared_ptr<ViewCore> core_;
};

class WebView2Engine final : public WebEngine {
public:
    explicit WebView2Engine(std::shared_ptr<EngineCore> core) : core_(std::move(core)) {}

    std::unique_ptr<WebView> create(const WebViewSetup& setup, WebViewEvents events) override {
        auto core = std::make_shared<ViewCore>(core_, setup, std::move(events));
        auto view = std::make_unique<WebView2View>(core);
        core->start();
        return view;
    }
    std::string command_script() const override { return std::string(webview2::page_script_source()); }
    std::string key_script() const override { return std::string(webview2::page_keys_script_source()); }

private:
    std::shared_ptr<EngineCore> core_;
};

}  // namespace

WebEngineFactory webview2_engine_from(std::filesystem::path loader_path) {
    return [loader_path = std::move(loader_path)](const std::filesystem::path& data_folder)
               -> Result<std::unique_ptr<WebEngine>> {
        auto loader = webview2::load_loader(loader_path);
        if (!loader) return std::unexpected(Error(missing_loader_message(loader_path)));
        if (!webview2::runtime_version(*loader)) return std::unexpected(Error(missing_runtime_message()));
        // WebView2 calls back on the thread that made it, which must be a single-threaded
        // apartment; a thread the backend made one already answers S_FALSE.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        if (com == RPC_E_CHANGED_MODE) {
            return std::unexpected(Error("The web view could not be started: the main thread is in a multithreaded COM apartment."));
        }
        auto core = std::make_shared<EngineCore>(*loader, data_folder, SUCCEEDED(com));
        if (const HRESULT result = core->create_environment(); FAILED(result)) {
            if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::unexpected(Error(missing_runtime_message()));
            return std::unexpected(Error("The web view could not be started: " + failure_text(result)));
        }
        return std::unique_ptr<WebEngine>(std::make_unique<WebView2Engine>(std::move(core)));
    };
}

WebEngineFactory webview2_engine() {
    return webview2_engine_from(webview2::executable_folder() / L"WebView2Loader.dll");
}

}  // namespace shell::win32
