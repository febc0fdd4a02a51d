// What every backend does alike, written once: which services the program registered and what
// they allow, the set-up hook and the report of its failure, the order in which a second start
// reaches the program, built-in addresses, the exit code, the run events, the window-state
// service's record (where it lives, when it is read and written) and the scripts of every page.
// A backend derives from BackendBase and adds only what its platform does (the hooks at the end).
//
// Requests may come from any thread; the base carries each to the platform's main thread, where
// the backend's "..._now" hook does it. The base owns the queue of the main thread's tasks (the
// backend only wakes its loop for it) and the chores around the run: the first start, the exit,
// the end of the run, the links of this start, the guard that keeps pages from handing addresses
// to the system by themselves. Work that needs the application later (a callback of the
// platform, an answer from another thread) goes through a Lifeline, the one way of running on the
// main thread while the application lives.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <shell/detail/backend.h>
#include <shell/detail/window_state.h>

namespace shell::detail {

// The failures that callers tell apart by their kind; their texts reach pages and logs.
Error app_ended_error();                        // the application has ended
Error no_window_error(std::string_view label);  // there is no window labelled "<label>"

// What a run whose set-up hook failed ends with.
inline constexpr int setup_failed_exit_code = 1;

// The tasks that other threads (and callbacks that must not run inside the current one) hand to
// the main thread, run there in the order they were posted. Its owner supplies the wake-up: a
// call that makes the main thread call drain() soon. The wake-up is asked for once when the queue
// goes from idle to busy, never with the queue's lock held (so it may drain at once, on a
// platform without a loop), and answers whether it is on its way (when not, the next task posted
// asks again); a task posted while one is on its way, or while drain() runs, only joins the
// queue. Once closed the queue refuses tasks, and those that never ran are destroyed, outside the
// lock: a caller waiting for one learns that the application has ended.
class TaskQueue {
public:
    using Wake = std::function<bool()>;
    explicit TaskQueue(Wake wake);
    ~TaskQueue();  // closes
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Any thread. False once closed (the task is destroyed then, unrun).
    bool post(std::function<void()> task);
    // The main thread: runs the tasks in order, those posted meanwhile included, until none is
    // left; the wake-up is spent then.
    void drain();
    // Any thread; again is harmless.
    void close();
    // The tasks waiting now.
    std::size_t size() const;

private:
    Wake wake_;
    mutable std::mutex mutex_;  // guards what follows
    std::deque<std::function<void()>> tasks_;
    bool waking_ = false;  // a wake-up is on its way, or drain() runs
    bool closed_ = false;
};

// A script that a window's documents get at their start, before the page's own.
struct PageScript {
    std::string source;
    bool every_frame = false;  // else the top frame's documents only
};

class BackendBase : public Backend, public std::enable_shared_from_this<BackendBase> {
public:
    BackendBase(BuildOptions options, Context context);

    const AppConfig& config() const final { return context_.config; }
    const Context& context() const { return context_; }
    const BuildOptions& options() const { return options_; }
    // A handle on this backend, for the program's callbacks.
    AppHandle handle() { return AppHandle(shared_from_this()); }

    // The first registered service of that kind; null when the program did not register one.
    template <class Kind>
    const Kind* service() const {
        for (const Service& service : options_.services) {
            if (const auto* found = std::get_if<Kind>(&service)) return found;
        }
        return nullptr;
    }
    template <class Kind>
    bool has_service() const {
        return service<Kind>() != nullptr;
    }
    // What the window-state service keeps; nothing without the service.
    WindowStateFlags window_state_flags() const;

    // detail::Backend, alike on every platform. The requests that the platform carries out are
    // done at once on the main thread; from another thread, those that answer with something
    // (create_window, current_url, create_tray, open_url) wait for the main thread's answer, and
    // the others (window_op, navigate, navigate_within, exit) are queued in order, the window's
    // requests answering only that the window is gone already. Once the application has ended
    // they fail with app_ended_error.
    void exit(int code) final;
    void run_on_main_thread(std::function<void()> function) final;
    Result<void> create_window(AppHandle app, const WindowConfig& config) final;
    Result<void> window_op(std::string_view label, WindowOp op) final;
    Result<void> navigate(std::string_view label, const url::Url& target) final;
    Result<void> navigate_within(std::string_view label, const url::Url& target,
                                 std::chrono::milliseconds response_limit) final;
    Result<url::Url> current_url(std::string_view label) final;
    Result<void> create_tray(AppHandle app, TrayIconConfig config) final;
    Result<url::Url> builtin_url(std::string_view reference) override;
    Result<void> open_url(std::string_view address) override;
    // Passes over anything but http and https; done on the main thread (queued from another).
    void preconnect(const url::Url& address) final;
    Result<void> register_deep_link_schemes() override;
    Result<std::vector<url::Url>> start_links() override;
    void on_open_url(std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) override;
    void set_menu_handler(MenuHandler handler) override;
    // Whether the desktop shows the tray icon now; read on the main thread (waited for from
    // another). False once the application has ended.
    bool has_tray_host() final;
    // Starts the probe on the main thread (queued from another, dropped once the application has
    // ended).
    void probe_http_status(const url::Url& address, std::chrono::milliseconds limit,
                           std::function<void(Result<int>)> done) final;

    // The scripts of every document of a window made with this configuration, in the order they
    // run: the shell's global object in every frame and the notification service's script that
    // builds on it in the top frame (when the application has the object), the backend's own
    // scripts, then the window's initialization scripts in the top frame. Main thread.
    std::vector<PageScript> page_scripts(const WindowConfig& config) const;

    // Queues the task for the main thread, to run after what runs there now; false once the
    // application has ended (the task is dropped then, and so is a task that never ran).
    bool post(std::function<void()> task) { return tasks_.post(std::move(task)); }

    // Handing an address to the system (the opener) is for the user to start: while a hook runs
    // for a load or a new window that a page asked for without the user's click or key, the
    // opener refuses, so that no page starts a program on the desktop by itself. Main thread.
    bool handover_barred() const { return barred_hooks_ > 0; }
    // Runs the hook, with the opener barred when `gesture` is false; answers what the hook does.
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

    // The handler that run() was given; nothing reaches the program before it is set.
    void set_run_event_handler(RunEventHandler handler);
    void send_run_event(const RunEvent& event);
    // The menu handler the program installed last (empty: none).
    MenuHandler menu_handler() const;
    // A choice in the tray's menu: the menu handler installed at this moment hears it.
    void menu_chosen(const MenuEvent& event);
    // Links for the deep-link service's handler.
    void deliver_links(const std::vector<url::Url>& links);
    // A second start of the program, in the running one: its link goes to the deep-link service
    // first, so that the single-instance callbacks, which come next, see the window where the
    // link took it.
    void second_instance(const std::vector<std::string>& arguments, const std::string& cwd);
    // A click on a notification that a page of the window showed: the notification service's
    // callback.
    void notification_clicked(const std::string& window_label);

    // The window-state service, on the main thread, alike on every platform: the record lives in
    // the program's configuration folder, is read at the start, comes back to a window when it is
    // made, and is written whole when a window settles, hides or closes, and at the exit.
    // Whether the service keeps anything (it has flags, and the start found the folder).
    bool keeps_window_state() const { return window_state_path_.has_value(); }
    // Writes what the windows' records say now.
    void write_window_state_record();
    // Takes every window's geometry as it is now, then writes.
    void save_all_window_states();

protected:
    // The start of run(): false when the application has run already (a run is once only);
    // else the program's run events go to the handler from now on.
    bool begin_run(RunEventHandler handler);
    // The arguments this process started with; the package's name alone when the system gave
    // none, since every command line names its program first.
    std::vector<std::string> arguments_of_this_process() const;
    // The first start of the primary instance, once its platform runs: the process's arguments
    // become the links of this start, the window-state record is read, the desktop's services
    // start (start_services_now) and the program's set-up hook runs (set_up). False when the hook
    // failed: the run ends with setup_failed_exit_code.
    bool first_start(std::vector<std::string> arguments);
    // Whether the first start has begun (any thread).
    bool started() const { return started_; }
    // The end of a run that started, after its loop: every window's state is written, and the
    // program hears Exit with the run's code, which is the answer.
    int end_run();
    // Ends the main thread's tasks, for the backend's teardown, once its own sources of tasks
    // that don't hold it (its probes) have ended: the queue refuses tasks from then on and drops
    // those that never ran. A backend with such sources calls it from its destructor at the
    // latest, while its wake-up can still be called; the base's own end comes too late for them.
    void end_tasks() { tasks_.close(); }
    // The main thread's tasks run now, for the backend's wake-up.
    void drain_tasks() { tasks_.drain(); }
    // How many tasks wait for the main thread now.
    std::size_t waiting_tasks() const { return tasks_.size(); }

    // Runs the program's set-up hook, then tells the program that the application is ready,
    // unless the hook asked it to exit. When the hook fails the reason goes to standard error and
    // the answer is false: the run ends with setup_failed_exit_code.
    bool set_up();
    // The first request to exit decides the code: true for that one, false for every later one.
    bool request_exit(int code);
    // The code of the first exit request; nothing while there was none.
    std::optional<int> exit_code() const;
    // Reads the window-state record, when the service keeps anything; at the first start.
    void start_window_state();
    // The window made now gets its recorded state, if it has one.
    void restore_window_state(std::string_view label);
    // Lets go of everything of the program the backend holds (its callbacks may hold handles on
    // the backend, which would keep it alive).
    void drop_program();

    // What the platform does.
    // Whether the caller runs on the platform's main thread.
    virtual bool on_main_thread() const = 0;
    // Makes the main thread call drain_tasks() soon; any thread, never with a lock of the base
    // held. False when the wake-up could not be sent: the next task posted asks again.
    virtual bool wake_main_thread() = 0;
    // Starts the desktop's services, at the first start before the set-up hook. A platform with
    // none leaves it as it is.
    virtual void start_services_now() {}
    // Ends the main loop at its next turn, once the program has heard ExitRequested and the
    // windows' states are written.
    virtual void quit_loop_now(int code) = 0;
    // Whether the desktop has somewhere to show the tray icon.
    virtual bool tray_host_present_now() = 0;
    // Sends the probe of probe_http_status through the platform's HTTP client; its end comes with
    // the backend's teardown, before end_tasks().
    virtual void start_probe_now(const url::Url& address, std::chrono::milliseconds limit,
                                 std::function<void(Result<int>)> done) = 0;
    // The script that gives a page the shell's global object over the backend's command channel;
    // unless the platform's backend says otherwise, the shell's own (shell_page_script).
    virtual std::string global_object_script() const;
    // Whether the notification service serves the pages now (its desktop half runs); without
    // the platform's say, it does not.
    virtual bool notifications_serve_pages_now() const { return false; }
    // The backend's own scripts for the top frame of every document.
    virtual std::vector<std::string> own_page_scripts() const { return {}; }
    // The main thread's halves of the requests above.
    virtual Result<void> create_window_now(const WindowConfig& config) = 0;
    virtual Result<void> window_op_now(std::string_view label, WindowOp op) = 0;
    virtual Result<void> navigate_now(std::string_view label, const url::Url& target) = 0;
    // A navigation whose first response must come within the limit.
    virtual Result<void> navigate_within_now(std::string_view label, const url::Url& target,
                                             std::chrono::milliseconds response_limit) = 0;
    virtual Result<url::Url> current_url_now(std::string_view label) = 0;
    virtual Result<void> create_tray_now(TrayIconConfig config) = 0;
    // The first request to exit decides the code: the program hears ExitRequested, the windows'
    // states are written and the loop is told to end (quit_loop_now); later requests do nothing.
    virtual void exit_now(int code);
    // The window-state service's halves: the window of this label takes the aspects of the record
    // that the flags name; every window's record is handed to `take`, after the window's geometry
    // is taken as it is now when `settle` says so.
    virtual void apply_window_state(std::string_view label, const WindowRecord& record, std::uint32_t flags) = 0;
    virtual void window_states(bool settle,
                               const std::function<void(const std::string& label, const WindowRecord& record)>& take) = 0;
    // Hands the address to the desktop's default handler; only called with the opener service,
    // on the main thread.
    virtual Result<void> open_with_desktop(std::string_view address) = 0;
    // Makes this program the desktop's handler of the configured schemes; only called with the
    // deep-link service and at least one scheme.
    virtual Result<void> register_schemes_with_desktop() = 0;
    // The links of the command line this process started with (see first_start); only called
    // with the deep-link service.
    virtual Result<std::vector<url::Url>> links_of_this_start();
    // Asks the web engine to ready its way to the origin of an http or https address. An engine
    // that can't be asked ahead leaves it to the load itself, which is what this does unless the
    // platform's backend says otherwise.
    virtual void preconnect_now(const url::Url& address);

    Context context_;

private:
    template <class B>
    friend class Lifeline;
    // A window's request from another thread, queued; it fails only when the window is gone.
    Result<void> tell_main_thread(std::string_view label, std::function<void(BackendBase&)> request);
    // The opener's half on the main thread: refused while the handover is barred.
    Result<void> open_now(std::string_view address);

    BuildOptions options_;
    mutable std::mutex mutex_;  // guards what follows
    RunEventHandler run_event_handler_;
    MenuHandler menu_handler_;
    std::function<void(AppHandle&, const std::vector<url::Url>&)> open_url_handler_;
    std::optional<int> exit_code_;
    // The window-state service's (main thread only).
    void write_window_states(bool settle);
    std::optional<std::filesystem::path> window_state_path_;
    WindowStateRecord window_state_;
    std::uint32_t window_state_flags_ = 0;  // the service's, as the record stores them
    // Written before started_ is set, read after it.
    std::vector<std::string> start_arguments_;
    std::atomic<bool> started_ = false;
    bool ran_ = false;  // run() has begun (main thread)
    int barred_hooks_ = 0;  // hooks running under the bar (main thread)
    // Last: it closes first, while the rest of the base is there for the tasks it drops.
    TaskQueue tasks_{[this] { return wake_main_thread(); }};
};

// A backend's hold on itself, for work on the main thread that needs the application: the work
// runs with the backend when its turn comes, and not at all once the application has ended. Kept
// by callbacks that may outlive the backend; B is BackendBase or the backend derived from it.
template <class B>
class Lifeline {
public:
    Lifeline() = default;
    // Empty when no shared pointer owns the backend (any more).
    explicit Lifeline(B& backend) : backend_(std::static_pointer_cast<B>(backend.weak_from_this().lock())) {}

    // The backend while the application lives; null after.
    std::shared_ptr<B> lock() const { return backend_.lock(); }

    // Queued even when called on the main thread, to run after the current callback; false once
    // the application has ended.
    bool post(std::function<void(B&)> task) const {
        auto alive = lock();
        if (!alive) return false;
        BackendBase& base = *alive;
        return base.post([backend = backend_, task = std::move(task)] {
            if (auto still = backend.lock()) task(*still);
        });
    }

    // At once when called on the main thread, else queued; false once the application has ended.
    bool run(std::function<void(B&)> task) const {
        auto alive = lock();
        if (!alive) return false;
        if (static_cast<const BackendBase&>(*alive).on_main_thread()) {
            task(*alive);
            return true;
        }
        return post(std::move(task));
    }

    // The request's answer, from the main thread (at once when called there, else waited for);
    // `ended` when the application ends before it answers.
    template <class T>
    T ask(std::function<T(B&)> request, T ended) const {
        auto alive = lock();
        if (!alive) return ended;
        if (static_cast<const BackendBase&>(*alive).on_main_thread()) return request(*alive);
        auto promise = std::make_shared<std::promise<T>>();
        auto answer = promise->get_future();
        // A task that never runs drops the promise unfulfilled: the wait ends with `ended`. Only
        // the task holds the promise, and the wait does not hold the backend.
        if (!post([promise, request = std::move(request)](B& self) { promise->set_value(request(self)); })) {
            return ended;
        }
        promise.reset();
        alive.reset();
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return ended;
        }
    }

private:
    std::weak_ptr<B> backend_;
};

}  // namespace shell::detail
