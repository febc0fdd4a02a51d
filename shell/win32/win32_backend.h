// The Windows backend of the shell: a message loop on the main thread, a message-only window for
// the tasks of other threads and the command lines of second starts, top-level windows with a
// web view each (web_window.h), and the desktop services. Internal to shell/win32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

    // For the parts of the backend.
    bool on_main_thread() const override { return GetCurrentThreadId() == main_thread_; }
    WebEngine* engine() const { return engine_.get(); }
    using WindowedBackend::find_window;
    WebWindow* find_window(HWND window);
    DesktopServices* desktop_services() const { return desktop_services_.get(); }
    // The scripts every document of a window gets (see create_window_now).
    std::vector<std::string> document_scripts(const WindowConfig& config) const;

    // Main-thread halves of the requests (detail::BackendBase).
    Result<void> create_window_now(const WindowConfig& config) override;
    Result<void> create_tray_now(TrayIconConfig config) override;  // desktop_services.cpp
    using WindowedBackend::exit_now;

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
    // detail::BackendBase (application.cpp, services.cpp, desktop_services.cpp)
    bool wake_main_thread() override;
    void start_services_now() override;
    void quit_loop_now(int code) override;
    bool tray_host_present_now() override;  // desktop_services.cpp
    bool notifications_serve_pages_now() const override;  // desktop_services.cpp
    void start_probe_now(const url::Url& address, std::chrono::milliseconds limit,
                         std::function<void(Result<int>)> done) override;
    // The engine's command channel carries the global object's commands.
    std::string global_object_script() const override { return engine_->command_script(); }
    // The report of the keys the page left alone, for the window's browser keys.
    std::vector<std::string> own_page_scripts() const override { return {engine_->key_script()}; }
    Result<void> open_with_desktop(std::string_view address) override;
    Result<void> register_schemes_with_desktop() override;

private:
    static LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    Result<void> make_message_window();
    void teardown();
    // Tells the user of a failure of the web engine (the notice, or a message box).
    void tell_engine_failure(const std::string& message);

    WebEngineFactory engine_factory_;
    FailureNotice notice_;
    bool engine_failed_ = false;
    DWORD main_thread_;
    bool com_ = false;  // this thread's COM apartment is the run's to end

    // The message-only window: posted tasks, second starts. Read by the wake-up on any thread.
    std::atomic<HWND> message_window_ = nullptr;
    std::wstring message_window_class_;
    std::unique_ptr<WebEngine> engine_;

    DesktopServicesPtr desktop_services_;
    // Their answers are posted to the main thread; teardown ends them before the queue closes.
    detail::HttpProbes probes_{[this](std::function<void()> callback) { post(std::move(callback)); }};
};

// The desktop services (services.cpp): the single-instance lock and its handover, the tray, the
// notifications and the badge.
DesktopServicesPtr start_desktop_services(Win32Backend& backend);

}  // namespace shell::win32
