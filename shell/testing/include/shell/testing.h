// A backend without any display, for unit tests of the program: it records every request the
// program makes, in order, and lets a test play the platform's part (the web view's current
// address, failing requests, start links, open-URL deliveries, close requests, tray and menu
// clicks, command calls of pages).
//
// Requests are recorded as short texts, one per request:
//   "create_window main"   "show main"   "hide main"   "unminimize main"   "focus main"
//   "minimize main"
//   "navigate main <href>" "url main"    "builtin_url <reference>"          "open_url <address>"
//   "exit <code>"          "set_menu_handler"          "create_tray <id>"
//   "register_deep_link_schemes"       "start_links"   "on_open_url"
//   "preconnect <href>"    (only http and https addresses reach the platform's part)
// A failed request is recorded too: it was attempted. HTTP probes are not recorded: they go out
// for real, through the shell's own client, to servers the test runs (their limits are kept for
// probe_limit_of). Whether there is a tray host is a question
// of the desktop's state, not a request: it is answered (set_tray_host) and not recorded.
//
// What the services decide (a deep-link or opener request without its service fails), the set-up
// hook, the order of a second start and the built-in addresses are those of every backend
// (detail::BackendBase); the requests are recorded before any of that is decided.
//
// Threads: every request may come from any thread and is recorded at once, on that thread;
// run_on_main_thread runs the function at once on the calling thread (there is no loop to
// queue it on), a task posted for the main thread runs at once on the posting thread, after the
// task that runs there now, and a probe's answer reaches the program on the probes' worker
// thread. The
// backend's end cancels the probes still out. Callbacks of the program (hooks, handlers) are called without any lock of the
// backend held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/app.h>
#include <shell/detail/backend_base.h>
#include <shell/detail/http_probes.h>

namespace shell::testing {

class RecordingBackend final : public detail::BackendBase {
public:
    explicit RecordingBackend(BuildOptions options = {}, Context context = {});

    // ---- What the program asked for.
    std::vector<std::string> requests() const;
    void clear_requests();
    // Blocks until a request beginning with `prefix` is recorded (for requests made on another
    // thread); false when none came within `limit`.
    bool wait_for_request(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Called with every request as it is recorded, before it is carried out.
    void on_request(std::function<void(const std::string& request)> observer);

    std::optional<WindowConfig> window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    std::optional<TrayIconConfig> tray() const;
    bool has_menu_handler() const;
    std::optional<int> exit_requested() const;
    // The response limit of the window's last navigation that had one.
    std::optional<std::chrono::milliseconds> response_limit_of(std::string_view label) const;
    // The time limit of the last HTTP probe of this address (its href).
    std::optional<std::chrono::milliseconds> probe_limit_of(std::string_view address) const;

    // ---- Playing the platform.
    // Makes every request whose recorded text is `request`, or begins with `request` and a space,
    // fail with this message ("show main", "navigate main", "create_tray", "url main").
    void fail(std::string request, std::string message);
    void set_current_url(std::string_view label, const url::Url& address);
    std::optional<url::Url> current_url_of(std::string_view label) const;
    void remove_window(std::string_view label);
    // On (the default), navigate() passes the target to the window's navigation hook first, as a
    // web view does, and a false answer cancels the load; off, it only records and moves.
    void set_navigation_hooks(bool enabled);
    void set_start_links(Result<std::vector<url::Url>> links);
    // Whether the desktop has a tray host (it has one unless told otherwise).
    void set_tray_host(bool present);

    // A page-initiated load (a link click, a reload): the navigation hook decides; answers whether
    // the window now shows the address.
    bool load(std::string_view label, const url::Url& address);
    // A page's request for a new window: the window's new-window hook.
    void request_new_window(std::string_view label, const url::Url& address);
    // The window's page is lost for good (its web process died again): the page-lost hook, with
    // the window's current address.
    void lose_page(std::string_view label);
    // The user closes a window; answers whether the run-event handler cancelled the close. An
    // uncancelled close removes the window.
    bool request_close(std::string_view label);
    // Also of BackendBase: send_run_event (any other event, through the run-event handler of
    // run()), set_run_event_handler (one without run(), for tests of single events),
    // second_instance (a second launch) and notification_clicked.
    // The deep-link service delivers links.
    void deliver_open_url(const std::vector<url::Url>& links);
    void click_tray(const TrayIconEvent& event);
    void click_menu(std::string_view id);
    // A page of the window `label` on `origin` calls a command, through the program's handler, or
    // through the program's command of that name that answers later, whose answer it waits for.
    Result<Json> invoke(std::string command, Json args = Json::object(), std::string label = "main",
                        std::string origin = std::string(builtin_origin));

    // ---- detail::Backend
    // Calls the set-up hook ("Failed to setup app: <error>" on standard error and exit code 1 on
    // failure), delivers Ready unless the hook asked to exit, runs the scenario's after_ready
    // script, and answers the exit code once exit() was requested (after ExitRequested and Exit)
    // or the script is done (0).
    int run(AppHandle app, RunEventHandler handler) override;
    bool has_window(std::string_view label) override;
    Result<url::Url> builtin_url(std::string_view reference) override;
    void set_menu_handler(MenuHandler handler) override;
    Result<void> open_url(std::string_view address) override;
    Result<void> register_deep_link_schemes() override;
    Result<std::vector<url::Url>> start_links() override;
    void on_open_url(std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) override;

    // Set by the scenario of make_backend.
    std::function<void(RecordingBackend&)> after_ready;

protected:
    // The platform's part. Every thread is the main thread: a request is done at once, on the
    // thread that makes it, and the main thread's tasks are drained at once by the thread that
    // posts the first of them (there is no loop to wake).
    bool on_main_thread() const override { return true; }
    bool wake_main_thread() override;
    // The main thread's halves of the requests: each is recorded first, then fails as fail() set
    // it to, else is carried out.
    Result<void> create_window_now(const WindowConfig& config) override;
    Result<void> window_op_now(std::string_view label, detail::WindowOp op) override;
    Result<void> navigate_now(std::string_view label, const url::Url& target) override;
    // Recorded as navigate(); the limit is kept for response_limit_of.
    Result<void> navigate_within_now(std::string_view label, const url::Url& target,
                                     std::chrono::milliseconds response_limit) override;
    Result<url::Url> current_url_now(std::string_view label) override;
    Result<void> create_tray_now(TrayIconConfig config) override;
    // Only recorded and kept: the program hears ExitRequested and Exit when run() ends.
    void exit_now(int code) override;
    // There is no loop to end (exit_now does not ask for it).
    void quit_loop_now(int code) override;
    // What set_tray_host set.
    bool tray_host_present_now() override;
    // For real, through the shell's own client.
    void start_probe_now(const url::Url& address, std::chrono::milliseconds limit,
                         std::function<void(Result<int>)> done) override;
    void preconnect_now(const url::Url& address) override;
    // There are no windows' geometries to keep: nothing is applied or taken.
    void apply_window_state(std::string_view label, const detail::WindowRecord& record, std::uint32_t flags) override;
    void window_states(bool settle,
                       const std::function<void(const std::string&, const detail::WindowRecord&)>& take) override;
    // There is no desktop, so it does nothing and succeeds.
    Result<void> open_with_desktop(std::string_view address) override;
    Result<void> register_schemes_with_desktop() override;
    // What set_start_links set.
    Result<std::vector<url::Url>> links_of_this_start() override;

private:
    struct WindowRecord {
        WindowConfig config;
        std::optional<url::Url> current;
    };

    // Records the request and answers the failure set for it, if any.
    Result<void> record(std::string request);
    std::optional<WindowRecord> window_record(std::string_view label) const;

    mutable std::mutex mutex_;
    std::condition_variable recorded_;
    std::vector<std::string> requests_;
    std::function<void(const std::string&)> observer_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::map<std::string, WindowRecord, std::less<>> windows_;
    std::optional<TrayIconConfig> tray_;
    Result<std::vector<url::Url>> start_links_;
    bool navigation_hooks_ = true;
    bool tray_host_ = true;
    std::map<std::string, std::chrono::milliseconds, std::less<>> response_limits_;
    std::map<std::string, std::chrono::milliseconds, std::less<>> probe_limits_;
    // Last, so that the probes end before anything else of the backend goes.
    detail::HttpProbes probes_{[](std::function<void()> callback) { callback(); }};
};

// The recording backend's factory, for Builder::build.
Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context);

// What the next make_backend (that is, the next Builder::build with it) does.
struct Scenario {
    std::optional<std::string> build_error;                // build fails with this text
    std::function<void(RecordingBackend&)> on_built;       // before run(): failures, start links...
    std::function<void(RecordingBackend&)> after_ready;    // inside run(), after Ready
};
void set_next_scenario(Scenario scenario);

// The backend the last successful build made; kept alive until the next build.
std::shared_ptr<RecordingBackend> last_backend();

// The recording backend behind an application handle.
RecordingBackend& recording(const AppHandle& app);

}  // namespace shell::testing
