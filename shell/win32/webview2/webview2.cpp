// Microsoft Edge WebView2 behind web_view.h (see webview2.h for what it adds): the factory, the
// application's one environment and the web view a window holds; each web view's concerns are
// in files of their own (view_core.h). Everything here runs on the main thread, which is a
// single-threaded COM apartment with a message loop: WebView2 calls its handlers from that loop
// (only a command's reply may come from elsewhere, and is carried there). Each handler holds only
// a weak reference to what it reports to, so a completion that arrives after its web view or
// engine went away does nothing.
#include "webview2.h"

#include <objbase.h>

#include "view_core.h"
#include "webview2_page_keys_script.h"
#include "webview2_page_script.h"

namespace shell::win32 {

using detail::from_wide;
using webview2::ComPtr;
using webview2::EngineCore;
using webview2::failure_text;
using webview2::ViewCore;

std::string missing_runtime_message() {
    return "This program needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer: "
           "install it from https://developer.microsoft.com/microsoft-edge/webview2/ and start the program again.";
}

// An empty version leaves the parentheses out. With "1.2" the sentence reads "on this computer
// (1.2): update it from", and with no version "on this computer: update it from".
std::string outdated_runtime_message(const std::string& version) {
    const std::string installed = version.empty() ? std::string() : " (" + version + ")";
    return "This program needs a newer Microsoft Edge WebView2 Runtime than the one on this computer" + installed +
           ": update it from https://developer.microsoft.com/microsoft-edge/webview2/ and start the program again.";
}

// The path is split so that the user reads the file and its folder apart: for
// C:\App\WebView2Loader.dll the message names WebView2Loader.dll as missing or damaged in C:\App.
std::string missing_loader_message(const std::filesystem::path& loader) {
    return "This program's file " + from_wide(loader.filename().native()) + " is missing or damaged in " +
           from_wide(loader.parent_path().native()) + ": install the program again.";
}

namespace webview2 {

// Must run on the thread that is to run the tasks: Windows delivers a window's messages to the
// thread that created it, and that thread's id is kept for on_its_thread().
Poster::Poster() : thread_(GetCurrentThreadId()) {
    // A class name can be registered only once in a process, so a static holds the atom for later
    // posters; it is 0 when registration failed, and then no window is made.
    static const ATOM window_class = [] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof description;
        description.lpfnWndProc = procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = L"io.tovenmark.desktop.webview2-tasks";
        return RegisterClassExW(&description);
    }();
    if (window_class) {
        window_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)), L"", 0, 0, 0, 0,
                                  0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    // Messages sent while the window is being created arrive before this pointer is set, which is
    // why procedure() checks it for null.
    if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Callable from any thread. Each task is queued before its message is posted, so the message finds
// it there. One message stands for one task: after A and B are posted, the first message runs A
// and the second B. If posting fails on the poster's own thread, the oldest queued task runs at
// once, inside this call.
void Poster::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    if (window_ && PostMessageW(window_, WM_APP, 0, 0)) return;
    if (on_its_thread()) run_one();
}

LRESULT CALLBACK Poster::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP) {
        if (auto* self = reinterpret_cast<Poster*>(GetWindowLongPtrW(window, GWLP_USERDATA))) self->run_one();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void Poster::run_one() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        // The task is moved out and the lock released before it runs. The mutex isn't recursive,
        // so a task that calls post() would otherwise block on its own thread.
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
}

// The first call decides which thread the tasks run on. The object is never deleted, so a late
// reply from another thread still finds it while the program is ending.
Poster& main_thread_poster() {
    static Poster* const poster = new Poster();
    return *poster;
}

EngineCore::EngineCore(Loader loader, std::filesystem::path data_folder, bool com_initialized)
    : loader_(loader), data_folder_(std::move(data_folder)), com_initialized_(com_initialized) {
    main_thread_poster();  // made now, on the main thread
}

EngineCore::~EngineCore() {
    // The environment is a COM object and has to be released before CoUninitialize(); left to the
    // member's own destructor, it would go only after this body.
    environment_.reset();
    if (com_initialized_) CoUninitialize();
}

// Success means only that creation has begun: the outcome comes later through
// environment_created(). A failure of the call itself is recorded here and returned as well, since
// the factory reports it directly.
HRESULT EngineCore::create_environment() {
    state_ = State::Creating;
    std::weak_ptr<EngineCore> weak = weak_from_this();
    auto done = WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)(
        [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (auto self = weak.lock()) self->environment_created(result, environment);
            return S_OK;
        });
    const std::wstring folder = data_folder_.wstring();
    // An empty data folder is passed as null, which leaves the choice of folder to WebView2.
    const HRESULT result =
        loader_.create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr, done.get());
    if (FAILED(result)) {
        state_ = State::Failed;
        failure_ = "The web view could not be started: " + failure_text(result);
    }
    return result;
}

// Answers the view at once when the outcome is known, and otherwise queues it. A lost environment
// is made again by the first view that asks, and the switch then sees Creating or Failed. Failed
// is final here: later views get the same message without a new attempt.
void EngineCore::request_environment(const std::shared_ptr<ViewCore>& view) {
    if (state_ == State::Lost) create_environment();
    switch (state_) {
        case State::Ready: view->environment_ready(environment_); break;
        case State::Failed: view->environment_failed(failure_); break;
        default: waiting_.push_back(view); break;
    }
}

void EngineCore::environment_lost(ICoreWebView2Environment* environment) {
    // Several views may report the loss of the same environment. The first report drops it; the
    // others find another state or a newer environment, which must not be thrown away for the old
    // one's sake.
    if (state_ == State::Ready && environment_.get() == environment) {
        environment_.reset();
        state_ = State::Lost;
    }
}

void EngineCore::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    if (SUCCEEDED(result) && environment) {
        environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
        state_ = State::Ready;
    } else {
        state_ = State::Failed;
        // A success code without an environment also counts as a failure, and E_FAIL stands in for
        // it so that the message doesn't describe a success.
        failure_ = result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                       ? missing_runtime_message()
                       : "The web view could not be started: " + failure_text(FAILED(result) ? result : E_FAIL);
    }
    // The list is emptied before the views are told, because request_environment() may add to it:
    // if the new environment is lost during the loop, the remaining views queue for the next one.
    auto waiting = std::exchange(waiting_, {});
    for (const auto& weak : waiting) {
        if (auto view = weak.lock()) request_environment(view);
    }
}

}  // namespace webview2

namespace {

// The web view a window holds: its state lives on in its handlers only as long as it does.
class WebView2View final : public WebView {
public:
    explicit WebView2View(std::shared_ptr<ViewCore> core) : core_(std::move(core)) {}
    // Closing is explicit because a handler may hold the core for a moment longer; its
    // subscriptions must end with the view, not with the last reference.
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
    void ask_to_leave(std::function<void()> may_leave) override { core_->ask_to_leave(std::move(may_leave)); }

private:
    std::shared_ptr<ViewCore> core_;
};

class WebView2Engine final : public WebEngine {
public:
    explicit WebView2Engine(std::shared_ptr<EngineCore> core) : core_(std::move(core)) {}

    std::unique_ptr<WebView> create(const WebViewSetup& setup, WebViewEvents events) override {
        auto core = std::make_shared<ViewCore>(core_, setup, std::move(events));
        auto view = std::make_unique<WebView2View>(core);
        // Starting is a step apart from construction, since weak_from_this() yields nothing until
        // make_shared has finished.
        core->start();
        return view;
    }
    std::string command_script() const override { return std::string(webview2::page_script_source()); }
    std::string key_script() const override { return std::string(webview2::page_keys_script_source()); }

private:
    std::shared_ptr<EngineCore> core_;
};


}  // namespace

// Nothing is loaded until the returned factory is called. It checks the loader, then the runtime,
// then the COM apartment, so that the user reads about the first thing that is lacking.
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
        // S_OK and S_FALSE both need a matching CoUninitialize(), and SUCCEEDED is true for both.
        // The core takes over that duty before the environment is requested, so an early return
        // below also settles it through the destructor.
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
