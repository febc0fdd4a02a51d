// The Linux backend of the shell: GtkApplication and its main loop, windows with a WebKit web
// view each, the built-in and command schemes, and the services. Internal to shell/gtk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <shell/detail/backend.h>
#include <shell/detail/http_probes.h>
#include <shell/detail/ipc.h>

#include "browser.h"
#include "gobject.h"
#include "window_state.h"

namespace shell::gtk {

class GtkBackend;
struct DesktopServices;
struct DesktopServicesDelete {
    void operator()(DesktopServices* services) const;  // desktop_services.cpp
};
using DesktopServicesPtr = std::unique_ptr<DesktopServices, DesktopServicesDelete>;

// What the navigation arrangement (navigation.cpp) remembers of one web view between the
// navigation decision and the response decision of a load.
struct NavigationState {
    struct Entry {
        std::string uri;
        std::uint64_t sequence;
        bool gesture = false;  // the user's click or key in the page started it
    };
    // Addresses that navigate() has put to the hook and handed to the web view.
    std::vector<Entry> shell_started;
    // Addresses of loads the hook answered at navigation time, whose response is still to come.
    std::vector<Entry> decided;
    // Addresses of loads let go at navigation time, to be put to the hook when their response
    // arrives, or when the main frame's load fails before any response came.
    std::vector<Entry> deferred;
    std::uint64_t next_sequence = 0;
    // The sequence number at the start of the main frame's latest load.
    std::uint64_t load_started_at = 0;
    // Monotonic time of the user's latest click, key or touch in the web view that has not yet
    // been spent on handing an address to the system (0: none).
    gint64 gesture_at = 0;
    // Addresses of links the user clicked inside a frame, for the frame itself.
    std::vector<Entry> frame_links;
    // Addresses (without their query) of forms submitted for a frame.
    std::vector<Entry> frame_forms;
    // Monotonic time at which the user's key or mouse button asked the window itself to reload or
    // to go back or forward (0: none): that load is the user's act, though no page flags it.
    gint64 user_history_step_at = 0;
    // Whether the page's document has had its one navigation that decide_at_once wanted decided
    // at once without the user's gesture. Any frame's script can ask for one, and the web view
    // can't tell whose it is at that moment, so later ones of the same document wait for their
    // response, which tells a frame's from the page's.
    bool ungestured_at_once_spent = false;
};

struct WebWindow {
    GtkBackend* backend = nullptr;
    std::string label;
    WindowConfig config;
    GObjectPtr<GtkWindow> window;
    GObjectPtr<WebKitWebView> web_view;
    NavigationState navigation;
    WindowRecord state;       // what the window-state service last saw of this window
    guint state_timeout = 0;  // pending write after a change of geometry
    int finished_loads = 0;   // loads of the main frame that have ended, for the tests
    gint64 crash_reload_at = 0;  // monotonic time of the last reload after the web process died
    BrowserState browser;     // keys, zoom, find bar, print and context menu (browser.h)
    GtkWidget* unresponsive_bar = nullptr;  // the offer to wait or reload, above the web view
    guint unresponsive_timeout = 0;         // pending offer while the web process doesn't answer
};

class GtkBackend final : public detail::Backend, public std::enable_shared_from_this<GtkBackend> {
public:
    GtkBackend(BuildOptions options, Context context, detail::CommandRouter router);
    ~GtkBackend() override;

    // detail::Backend
    const AppConfig& config() const override { return context_.config; }
    int run(AppHandle app, RunEventHandler handler) override;
    void exit(int code) override;
    void run_on_main_thread(std::function<void()> function) override;
    Result<void> create_window(AppHandle app, const WindowConfig& config) override;
    bool has_window(std::string_view label) override;
    Result<void> window_op(std::string_view label, detail::WindowOp op) override;
    Result<void> navigate(std::string_view label, const url::Url& target) override;
    Result<void> navigate_within(std::string_view label, const url::Url& target,
                                 std::chrono::milliseconds response_limit) override;
    Result<url::Url> current_url(std::string_view label) override;
    Result<url::Url> builtin_url(std::string_view reference) override;
    void set_menu_handler(MenuHandler handler) override;
    Result<void> create_tray(AppHandle app, TrayIconConfig config) override;
    bool has_tray_host() override;  // desktop_services.cpp
    Result<void> open_url(std::string_view address) override;
    void probe_http_status(const url::Url& address, std::chrono::milliseconds limit,
                           std::function<void(Result<int>)> done) override;  // http_probes.cpp
    Result<void> register_deep_link_schemes() override;
    Result<std::vector<url::Url>> start_links() override;
    void on_open_url(std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) override;

    // For the parts of the backend.
    AppHandle handle() { return AppHandle(shared_from_this()); }
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    // Queues the task for the main thread; false once the application has ended.
    bool post(std::function<void()> task);
    const Context& context() const { return context_; }
    detail::CommandRouter& router() { return router_; }
    WebWindow* find_window(std::string_view label);
    WebWindow* find_window(WebKitWebView* web_view);
    WebKitWebContext* web_context();
    void send_run_event(const RunEvent& event);
    bool has_service(Service::Kind kind) const;
    // The notification service's callback for a click on a notification of the window.
    void notification_clicked(const std::string& window_label);  // desktop_services.cpp
    DesktopServices* desktop_services() const { return desktop_services_.get(); }

    // Main-thread halves of the requests.
    Result<void> create_window_now(const WindowConfig& config);
    Result<void> window_op_now(std::string_view label, detail::WindowOp op);
    Result<void> navigate_now(std::string_view label, const url::Url& target);
    Result<url::Url> current_url_now(std::string_view label);
    void exit_now(int code);

    // Window lifecycle and state (web_window.cpp).
    void close_requested(WebWindow& window);
    void destroy_window(std::string_view label);
    void window_geometry_changed(WebWindow& window);
    void save_window_state(WebWindow& window);
    void save_all_window_states();

    // Command line (application.cpp).
    int command_line(GApplicationCommandLine* command_line);
    void startup();

private:
    void first_start(std::vector<std::string> arguments);
    void second_instance(const std::vector<std::string>& arguments, const std::string& cwd);
    void restore_window_state(WebWindow& window);
    void capture_window_state(WebWindow& window);
    void write_window_state_record();
    void teardown();
    static gboolean drain_queue(gpointer self);

    BuildOptions options_;
    Context context_;
    detail::CommandRouter router_;
    std::thread::id main_thread_;

    GObjectPtr<GtkApplication> application_;
    GObjectPtr<WebKitWebContext> web_context_;
    RunEventHandler handler_;
    MenuHandler menu_handler_;
    std::function<void(AppHandle&, const std::vector<url::Url>&)> open_url_handler_;
    std::vector<std::string> start_arguments_;
    bool primary_ = false;  // this process runs the application (not a second start)
    bool started_ = false;
    bool exiting_ = false;
    int exit_code_ = 0;

    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    std::mutex labels_mutex_;
    std::set<std::string, std::less<>> labels_;  // the windows, for lookups from any thread

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    guint queue_source_ = 0;
    bool queue_closed_ = false;

    std::optional<std::filesystem::path> window_state_path_;
    WindowStateRecord window_state_;
    std::uint32_t window_state_flags_ = 0;

    std::optional<TrayIconConfig> tray_config_;
    DesktopServicesPtr desktop_services_;

    // Their answers are posted to the main thread; teardown ends them before the queue closes.
    detail::HttpProbes probes_{[this](std::function<void()> callback) { post(std::move(callback)); }};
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
void connect_downloads(GtkBackend& backend, WebKitWebContext* context);
// Links to data: addresses save their data; connected before connect_navigation (downloads.cpp).
void connect_download_links(WebWindow& window);
void connect_navigation(WebWindow& window);                          // navigation.cpp
void note_shell_navigation(WebWindow& window, const url::Url& target);
// The next reload, back or forward of the window is the user's own (a browser key or mouse
// button), so its hook may hand the address to the system as after a click.
void note_user_history_step(WebWindow& window);
// Asks the window's navigation hook. For a load the page started, `page_gesture` says whether
// a click or key of the user in the page started it: without one the hook can't hand an address
// to the system (see handover_barred).
enum class Initiator { Shell, PageWithGesture, PageWithoutGesture };
bool ask_navigation_hook(WebWindow& window, std::string_view address, Initiator initiator = Initiator::Shell);
// True while a hook runs for a load or a new window that a page asked for without the user's
// gesture: the opener then refuses, so that no page starts a program on the desktop by itself.
bool handover_barred();
// Failed top-level loads and the response limit of navigate_within (load_failure.cpp); connected
// after connect_navigation, whose refusals come first.
void connect_load_failure(WebWindow& window);
void limit_first_response(WebWindow& window, const url::Url& target, std::chrono::milliseconds limit);
void cap_response_limits(std::optional<std::chrono::milliseconds> cap);  // for the tests
// Permission requests of pages and the prompt that asks the user (permission_prompt.cpp).
void connect_permission_prompts(WebWindow& window);
// A page's file input and the desktop's file chooser (file_chooser.cpp).
void connect_file_chooser(WebWindow& window);

// A window's offer to wait for or reload a page whose web process doesn't answer
// (responsiveness.cpp). The offer comes this long after WebKit has found the process
// unresponsive; the integration tests shorten it with set_unresponsive_offer_delay.
inline constexpr std::chrono::milliseconds default_unresponsive_offer_delay{2000};
void set_unresponsive_offer_delay(std::chrono::milliseconds delay);
void watch_responsiveness(WebWindow& window, GtkBox* content);
void stop_watching_responsiveness(WebWindow& window);
// A page that doesn't answer would never let a load the shell asks for begin: its web process
// is ended first (nothing when it answers).
void leave_unresponsive_page(WebWindow& window);

// The memory a web process may use before it is ended, in MiB (schemes.cpp): half the
// machine's memory, no more than the engine's own ceiling for its memory pressure levels. Tests
// choose a small one with set_web_process_memory_limit before the first window is made.
inline constexpr guint max_web_process_memory_mib = 3072;
guint web_process_memory_limit_mib();
void set_web_process_memory_limit(guint mib);

// The desktop services of shell/gtk/dbus, where this build has them (desktop_services.cpp).
DesktopServicesPtr start_desktop_services(GtkBackend& backend);
void add_service_page_scripts(DesktopServices* services, WebKitUserContentManager* content);
Result<void> create_desktop_tray(DesktopServices* services, GtkBackend& backend, TrayIconConfig config,
                                 MenuHandler menu_handler);
// The downloads as the desktop shows them: progress on the launcher entry (nullopt hides it),
// a notification when one is saved or has failed.
void show_download_progress(DesktopServices* services, std::optional<double> progress);
void notify_download_finished(DesktopServices* services, GtkBackend& backend, const std::filesystem::path& file);
void notify_download_failed(DesktopServices* services, GtkBackend& backend, std::string_view name,
                            std::string_view reason);

}  // namespace shell::gtk
