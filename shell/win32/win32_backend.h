// The Windows backend of the shell: a message loop on the main thread, a message-only window for
// the tasks of other threads and the command lines of second starts, top-level windows with a
// web view each (web_window.h), and the desktop services. Internal to shell/win32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/detail/http_probes.h>
#include <shell/detail/ipc.h>
#include <shell/detail/window_state.h>
#include <shell/detail/windowed_backend.h>

#include <shell/win32/engine.h>

#include "web_view.h"
#include "web_window.h"

namespace shell::win32 {

struct DesktopServices;
struct DesktopServicesDelete {
    void operator()(DesktopServices* services) const;  // services.cpp
};
using DesktopServicesPtr = std::unique_ptr<DesktopServices, DesktopServicesDelete>;

class Win32Backend final : public detail::WindowedBackend<WebWindow> {
public:
    Win32Backend(BuildOptions options, Context context, detail::CommandRouter router, WebEngineFactory engine_factory,
                 FailureNotice notice);
    ~Win32Backend() override;

    // detail::Backend
    int run(AppHandle app, RunEventHandler handler) override;
    bool has_tray_host() override;  // services.cpp
    void probe_http_status(const url::Url& address, std::chrono::milliseconds limit,
                           std::function<void(Result<int>)> done) override;

    // For the parts of the backend.
    bool on_main_thread() const override { return GetCurrentThreadId() == main_thread_; }
    bool post(std::function<void()> task) override;
    detail::CommandRouter& router() { return router_; }
    WebEngine* engine() const { return engine_.get(); }
    using WindowedBackend::find_window;
    WebWindow* find_window(HWND window);
    DesktopServices* desktop_services() const { return desktop_services_.get(); }
    // The scripts every document of a window gets (see create_window_now).
    std::vector<std::string> document_scripts(const WindowConfig& config) const;
    // True while a hook runs for a load or a new window that a page asked for without the user's
    // click or key: the opener refuses then, so that no page starts a program by itself.
    bool handover_barred() const { return barred_hooks_ > 0; }
    // Runs the hook with the opener barred when `gesture` is false.
    template <class Hook>
    auto run_hook(bool gesture, Hook&& hook) {
        struct Bar {
            int& count;
            bool on;
            ~Bar() {
                if (on) --count;
            }
        } bar{barred_hooks_, !gesture};
        if (!gesture) ++barred_hooks_;
        return hook();
    }

    // Main-thread halves of the requests (detail::BackendBase).
    Result<void> create_window_now(const WindowConfig& config) override;
    Result<void> create_tray_now(TrayIconConfig config) override;  // services.cpp
    void exit_now(int code) override;

    // A web view could not be made (its engine failed after the start): nothing stays blank;
    // the user is told why and the run ends with web_engine_missing_exit_code. Once only.
    void web_engine_failed(const std::string& message);

    // Forgets the window and destroys it (web_window.cpp).
    void destroy_window(std::string_view label);

    // The taskbar made the window's button (the registered "TaskbarButtonCreated" message):
    // what the badge shows goes onto it (services.cpp).
    void taskbar_button_created(HWND window);
    // The window is about to be destroyed: the services forget it.
    void window_going(HWND window);

protected:
    // detail::BackendBase (services.cpp)
    Result<void> open_with_desktop(std::string_view address) override;
    Result<void> register_schemes_with_desktop() override;
    Result<std::vector<url::Url>> links_of_this_start() override;

private:
    static LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    Result<void> make_message_window();
    void drain_queue();
    void teardown();
    // Tells the user of a failure of the web engine (the notice, or a message box).
    void tell_engine_failure(const std::string& message);

    detail::CommandRouter router_;
    WebEngineFactory engine_factory_;
    FailureNotice notice_;
    bool engine_failed_ = false;
    DWORD main_thread_;
    bool ran_ = false;
    bool com_ = false;  // this thread's COM apartment is the run's to end
    bool started_ = false;  // the first start got as far as the program's set-up
    std::vector<std::string> start_arguments_;

    // The message-only window: posted tasks, second starts.
    HWND message_window_ = nullptr;
    std::wstring message_window_class_;
    std::unique_ptr<WebEngine> engine_;


    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool queue_signalled_ = false;  // a drain message is on its way
    bool queue_closed_ = false;

    int barred_hooks_ = 0;
    DesktopServicesPtr desktop_services_;
    // Their answers are posted to the main thread; teardown ends them before the queue closes.
    detail::HttpProbes probes_{[this](std::function<void()> callback) { post(std::move(callback)); }};
};

// The desktop services (services.cpp): the single-instance lock and its handover, the tray, the
// notifications and the badge.
DesktopServicesPtr start_desktop_services(Win32Backend& backend);
// The notification page script when the notification service runs, else nothing.
std::optional<std::string> service_page_script(const DesktopServices* services);

}  // namespace shell::win32
