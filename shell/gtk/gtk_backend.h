// The Linux backend of the shell: GtkApplication and its main loop, windows with a WebKit web
// view each, the built-in and command schemes, and the services. Internal to shell/gtk.
#pragma once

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
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <shell/detail/ipc.h>
#include <shell/detail/window_state.h>
#include <shell/detail/windowed_backend.h>

#include "gobject.h"
#include "http_probes.h"
#include "web_window.h"

namespace shell::gtk {

class GtkBackend;
struct DesktopServices;
struct DesktopServicesDelete {
    void operator()(DesktopServices* services) const;  // desktop_services.cpp
};
using DesktopServicesPtr = std::unique_ptr<DesktopServices, DesktopServicesDelete>;

class GtkBackend final : public detail::WindowedBackend<WebWindow> {
public:
    GtkBackend(BuildOptions options, Context context, detail::CommandRouter router);
    ~GtkBackend() override;

    // detail::Backend
    int run(AppHandle app, RunEventHandler handler) override;

    // For the parts of the backend.
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    using WindowedBackend::find_window;
    WebWindow* find_window(WebKitWebView* web_view);
    WebKitWebContext* web_context();
    DesktopServices* desktop_services() const { return desktop_services_.get(); }

    // Main-thread halves of the requests (detail::BackendBase).
    Result<void> create_window_now(const WindowConfig& config) override;
    Result<void> create_tray_now(TrayIconConfig config) override;
    using WindowedBackend::exit_now;

    // Forgets the window and destroys it (web_window.cpp).
    void destroy_window(std::string_view label);

    // Command line (application.cpp).
    int command_line(GApplicationCommandLine* command_line);
    void startup();

protected:
    // detail::BackendBase (application.cpp, services.cpp, desktop_services.cpp)
    bool wake_main_thread() override;
    void start_services_now() override;
    void quit_loop_now(int code) override;
    bool tray_host_present_now() override;  // desktop_services.cpp
    bool notifications_serve_pages_now() const override;  // desktop_services.cpp
    void start_probe_now(const url::Url& address, std::chrono::milliseconds limit,
                         std::function<void(Result<int>)> done) override;  // http_probes.cpp
    Result<void> open_with_desktop(std::string_view address) override;
    void preconnect_now(const url::Url& address) override;  // preconnect.cpp
    Result<void> register_schemes_with_desktop() override;

private:
    // Readies the way to the address given last, once a window's web process can be shared.
    void connect_ahead();
    void teardown();

    std::thread::id main_thread_;

    GObjectPtr<GtkApplication> application_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::optional<url::Url> preconnect_address_;  // until the first window is made
    bool primary_ = false;  // this process runs the application (not a second start)

    std::optional<TrayIconConfig> tray_config_;
    DesktopServicesPtr desktop_services_;

    // On the main loop (http_probes.cpp); teardown ends them before the queue closes.
    HttpProbes probes_;
};

// Parts of the backend in files of their own.
GObjectPtr<WebKitWebContext> make_web_context(GtkBackend& backend);  // schemes.cpp
// A web context whose data (cookies, local storage, IndexedDB, cache) lives in the program's
// own folders and lasts from one run to the next (session.cpp), with the web processes' memory
// limits (null: the engine's defaults).
GObjectPtr<WebKitWebContext> make_persistent_web_context(const std::string& identifier,
                                                          WebKitMemoryPressureSettings* memory = nullptr);
// Every download of the web context, whatever started it, goes to the downloads folder
// (downloads.cpp).
// Whether an address is of the web (http or https), as the server's pages are: not a built-in
// page, a command, or another program's scheme.
bool is_web_address(const url::Url& address);
bool is_web_address(std::string_view address);

void connect_downloads(GtkBackend& backend, WebKitWebContext* context);
// The desktop's downloads folder, else the home folder (downloads.cpp).
std::filesystem::path downloads_folder();
// The download goes to this file, which the user chose (and agreed to replace), instead of a
// name of its own in the downloads folder; before its response has arrived.
void save_download_as(WebKitDownload* download, const std::filesystem::path& file);
// The memory a web process may use before it is ended, in MiB (schemes.cpp): half the
// machine's memory, no more than the engine's own ceiling for its memory pressure levels. Tests
// choose a small one with set_web_process_memory_limit (shell/gtk/inspection.h).
inline constexpr guint max_web_process_memory_mib = 3072;

// The desktop services of shell/gtk/dbus (desktop_services.cpp).
DesktopServicesPtr start_desktop_services(GtkBackend& backend);
Result<void> create_desktop_tray(DesktopServices* services, GtkBackend& backend, TrayIconConfig config,
                                 MenuHandler menu_handler);
// The desktop id of the entry that starts the program for the desktop (the package's, or the
// handler entry that a build tree writes): the badge and the notifications name it from then on.
void set_desktop_id(DesktopServices* services, const AppConfig& config, const std::string& desktop_id);
// The downloads as the desktop shows them: progress on the launcher entry (nullopt hides it),
// a notification when one is saved (from the window of this label) or has failed.
void show_download_progress(DesktopServices* services, std::optional<double> progress);
void notify_download_finished(DesktopServices* services, GtkBackend& backend, const std::filesystem::path& file,
                              const std::string& window_label);
void notify_download_failed(DesktopServices* services, GtkBackend& backend, std::string_view name,
                            std::string_view reason);

}  // namespace shell::gtk
