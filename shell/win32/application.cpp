// The application and its message loop: the single-instance lock and the handover of a second
// start, the message-only window, the web engine, the set-up hook, requests from other threads,
// exit.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "win32_backend.h"

#include <objbase.h>

#include <shell/detail/command_line.h>
#include <shell/detail/wide_text.h>
#include <shell/util/paths.h>
#include <shell/win32.h>
#include <shell/win32/engine.h>

#include <shell/detail/error_text.h>
#include "system/dpi.h"
#include "system/single_instance.h"
#include "webview2/webview2.h"

namespace shell::win32 {

namespace {

// Tells the main thread that tasks are queued.
constexpr UINT queue_message = WM_APP + 1;

// The folder of the web engine's own data (cookies, storage, cache): the user's local (not
// roaming) application-data known folder, <that folder>\<identifier>\WebView2.
std::optional<std::filesystem::path> web_data_folder(std::string_view identifier) {
    auto local = user_local_data_dir();
    if (!local) return std::nullopt;
    return *local / detail::to_wide(identifier) / L"WebView2";
}

std::string current_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : detail::from_wide(folder.native());
}

}  // namespace

Win32Backend::Win32Backend(BuildOptions options, Context context, detail::CommandRouter router,
                           WebEngineFactory engine_factory, FailureNotice notice)
    : WindowedBackend(std::move(options), std::move(context), std::move(router)),
      engine_factory_(std::move(engine_factory)), notice_(std::move(notice)), main_thread_(GetCurrentThreadId()) {}

Win32Backend::~Win32Backend() { teardown(); }

// ---------------------------------------------------------------------------------------------
// The run loop.

int Win32Backend::run(AppHandle /*app*/, RunEventHandler handler) {
    if (!begin_run(std::move(handler))) return 1;
    main_thread_ = GetCurrentThreadId();
    // The windows' pixels are the screen's on every monitor (the manifest says so too, for the
    // system's own dialogs); a process that was set up otherwise already keeps what it has.
    use_per_monitor_dpi();

    std::vector<std::string> arguments = arguments_of_this_process();
    const std::string& identifier = context_.config.identifier;

    // A second start hands its command line to the running instance and ends: no window, no
    // engine, nothing written. Without the lock (the system refused it) the start runs as an
    // instance of its own.
    std::optional<InstanceLock> lock;
    if (has_service<services::SingleInstance>()) {
        auto acquired = InstanceLock::acquire(identifier);
        if (!acquired) {
            std::fprintf(stderr, "The single-instance lock can't be taken (%s); this start runs on its own.\n",
                         acquired.error().c_str());
        } else if (!acquired->first()) {
            auto handed = hand_over(identifier, Handover{arguments, current_folder()});
            teardown();
            if (!handed) {
                std::fprintf(stderr, "The running instance did not take this start: %s\n", handed.error().c_str());
                return handover_failed_exit_code;
            }
            return 0;
        } else {
            lock = std::move(*acquired);
        }
    }

    // The web engine, the taskbar and the shell's dialogs are COM's, in this thread's apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    com_ = SUCCEEDED(com);

    // The engine before anything the user sees: without it the user is told why, and nothing
    // else has started.
    auto data_folder = web_data_folder(identifier);
    Result<std::unique_ptr<WebEngine>> engine =
        data_folder ? engine_factory_(*data_folder)
                    : Result<std::unique_ptr<WebEngine>>(std::unexpected("the user's local application data folder is unknown"));
    if (!engine || !*engine) {
        const std::string message = engine ? std::string("The web engine could not be started.") : engine.error();
        tell_engine_failure(message);
        teardown();
        return web_engine_missing_exit_code;
    }
    engine_ = std::move(*engine);

    if (auto made = make_message_window(); !made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        teardown();
        return 1;
    }

    if (!first_start(std::move(arguments))) {
        teardown();
        return detail::setup_failed_exit_code;
    }

    // The loop runs until exit() is asked for, whatever windows come and go.
    MSG message{};
    while (!exit_code()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    const int code = end_run();
    teardown();
    return code;
}

Result<void> Win32Backend::make_message_window() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // With the single-instance service a second start finds this window by its class.
    message_window_class_ = has_service<services::SingleInstance>()
                                ? handover_window_class(context_.config.identifier)
                                : detail::to_wide(context_.config.identifier) + L".tasks";
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Backend::message_window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = message_window_class_.c_str();
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected("the message window's class can't be registered: " +
                               detail::windows_error_text(GetLastError()));
    }
    HWND window = CreateWindowExW(0, message_window_class_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, this);
    if (!window) {
        return std::unexpected("the message window can't be made: " + detail::windows_error_text(GetLastError()));
    }
    message_window_ = window;
    // Tasks queued before there was a window to tell: their wake-up counted on this one.
    PostMessageW(window, queue_message, 0, 0);
    return {};
}

LRESULT CALLBACK Win32Backend::message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case queue_message:
            self->drain_tasks();
            return 0;
        case WM_COPYDATA: {
            // Only a second start of this program is heard; anything else sent here is not.
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (!data || !self->has_service<services::SingleInstance>()) return FALSE;
            if (is_quit_request(*data)) {
                // The installer's: it waits for the instance lock to go before it touches the
                // program's files. The exit is the tray menu's Quit, from the queue.
                (void)detail::Lifeline(*self).post([](Win32Backend& backend) { backend.exit(0); });
                return TRUE;
            }
            auto handover = read_handover(*data);
            if (!handover) return FALSE;
            // The sender waits for this answer: the program hears of the start from the queue.
            (void)detail::Lifeline(*self).post([handover = std::move(*handover)](Win32Backend& backend) {
                backend.second_instance(handover.arguments, handover.cwd);
            });
            return TRUE;
        }
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

void Win32Backend::tell_engine_failure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (notice_) {
        notice_(message);
        return;
    }
    MessageBoxW(nullptr, detail::to_wide(message).c_str(), detail::to_wide(context_.config.product_name).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void Win32Backend::web_engine_failed(const std::string& message) {
    if (std::exchange(engine_failed_, true)) return;
    // No window stays on the screen without its page while the user reads why.
    for (auto& [label, window] : windows_) ShowWindow(window->window(), SW_HIDE);
    tell_engine_failure(message);
    exit_now(web_engine_missing_exit_code);
}

void Win32Backend::start_services_now() { desktop_services_ = start_desktop_services(*this); }

void Win32Backend::quit_loop_now(int code) {
    // The loop ends at its next turn (it checks the exit code); the message wakes it.
    PostQuitMessage(code);
}

void Win32Backend::teardown() {
    probes_.end();
    // Once the tasks have ended no wake-up is asked for; one asked for just before finds no
    // window, or one that has gone, where its message is lost with nothing waiting for it.
    end_tasks();
    HWND message_window = message_window_.exchange(nullptr);

    while (!windows_.empty()) destroy_window(std::string(windows_.begin()->first));
    desktop_services_.reset();
    engine_.reset();
    // The program's callbacks may hold application handles, which hold this backend.
    drop_program();
    if (message_window) {
        SetWindowLongPtrW(message_window, GWLP_USERDATA, 0);
        DestroyWindow(message_window);
        UnregisterClassW(message_window_class_.c_str(), GetModuleHandleW(nullptr));
    }
    if (com_) {
        com_ = false;
        CoUninitialize();
    }
}

// ---------------------------------------------------------------------------------------------
// Requests from any thread.

bool Win32Backend::wake_main_thread() {
    HWND window = message_window_;
    // Before the message window is made, its making wakes the loop for what waits.
    if (!window) return true;
    return PostMessageW(window, queue_message, 0, 0) != FALSE;
}

void Win32Backend::start_probe_now(const url::Url& address, std::chrono::milliseconds limit,
                                   std::function<void(Result<int>)> done) {
    probes_.start(address, limit, std::move(done));
}

// ---------------------------------------------------------------------------------------------
// The factories.

Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context, WebEngineFactory engine,
                                                      FailureNotice notice) {
    if (context.config.identifier.empty()) return std::unexpected("the application needs an identifier");
    if (!engine) return std::unexpected("the application needs a web engine");
    return Win32Backend::make<Win32Backend>(std::move(options), std::move(context), std::move(engine), std::move(notice));
}

Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context) {
    return make_backend(std::move(options), std::move(context), webview2_engine());
}

}  // namespace shell::win32
