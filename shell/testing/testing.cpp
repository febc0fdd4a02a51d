// The recording backend and its factory, make_backend, which tests hand to Builder::build.
#include <shell/testing.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace shell::testing {

namespace {

// Guards next_scenario and last. It is held just long enough to swap or copy them, never while a
// scenario's callback runs.
std::mutex scenario_mutex;
Scenario next_scenario;
std::shared_ptr<RecordingBackend> last;  // kept until the next build

// Gives the first word of the recorded text. fail() and wait_for_request() match on these words,
// so changing one here changes what tests must ask for.
std::string_view op_name(detail::WindowOp op) {
    switch (op) {
    case detail::WindowOp::Show: return "show";
    case detail::WindowOp::Hide: return "hide";
    case detail::WindowOp::Unminimize: return "unminimize";
    case detail::WindowOp::Focus: return "focus";
    case detail::WindowOp::Minimize: return "minimize";
    }
    return "?";
}

// Nested calls build the longer texts: joining "navigate" and "main", then the result and an href,
// gives "navigate main <href>".
std::string join(std::string_view first, std::string_view second) {
    std::string text(first);
    text += ' ';
    text += second;
    return text;
}

using detail::no_window_error;

}  // namespace

// The start links begin as a successful empty list, so a test that sets none sees a start without
// links, not an error.
RecordingBackend::RecordingBackend(BuildOptions options, Context context)
    : BackendBase(std::move(options), std::move(context)), start_links_(std::vector<url::Url>{}) {}

// ---- Recording

Result<void> RecordingBackend::record(std::string request) {
    // Both are filled under the lock and used after it, so the observer may call back into the
    // backend, which locks the same non-recursive mutex.
    std::function<void(const std::string&)> observer;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        observer = observer_;
        // There is no break, so the failure set last wins: after fail("show", "a") and fail("show
        // main", "b"), "show main" fails with "b" and "show other" with "a". The added space keeps
        // "url main" from matching "url main2". The choice is made before the observer runs, so a
        // fail() made there counts from the next request on.
        for (const auto& [prefix, message] : failures_) {
            if (request == prefix || request.starts_with(prefix + ' ')) failure = message;
        }
    }
    recorded_.notify_all();
    if (observer) observer(request);
    if (failure) return std::unexpected(*failure);
    return {};
}

std::vector<std::string> RecordingBackend::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingBackend::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool RecordingBackend::wait_for_request(std::string_view prefix, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The list is checked before the first wait, so a request recorded earlier satisfies the call
    // at once; use clear_requests() first to wait for a new one. Unlike in fail(), the prefix is
    // plain text: "show main" also matches "show main2".
    return recorded_.wait_for(lock, limit, [&] {
        return std::ranges::any_of(requests_, [&](const std::string& request) { return request.starts_with(prefix); });
    });
}

void RecordingBackend::on_request(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    // An empty function turns observing off. A record() under way on another thread may still call
    // the observer it has copied.
    observer_ = std::move(observer);
}

// Answers a copy, so callers can run the window's hooks without the lock, and a hook may even
// remove its own window.
std::optional<RecordingBackend::WindowRecord> RecordingBackend::window_record(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::optional<WindowConfig> RecordingBackend::window(std::string_view label) const {
    auto record = window_record(label);
    if (!record) return std::nullopt;
    return record->config;
}

std::vector<std::string> RecordingBackend::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    // The map orders the labels alphabetically, not by creation.
    for (const auto& [label, record] : windows_) labels.push_back(label);
    return labels;
}

std::optional<TrayIconConfig> RecordingBackend::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

bool RecordingBackend::has_menu_handler() const { return static_cast<bool>(menu_handler()); }

std::optional<int> RecordingBackend::exit_requested() const { return exit_code(); }

// ---- Playing the platform

void RecordingBackend::fail(std::string request, std::string message) {
    std::lock_guard lock(mutex_);
    // Failures only accumulate: clear_requests() leaves them in place, and a later one for the
    // same request overrides the earlier.
    failures_.emplace_back(std::move(request), std::move(message));
}

void RecordingBackend::set_current_url(std::string_view label, const url::Url& address) {
    std::lock_guard lock(mutex_);
    // An unknown label is ignored; no window is created for it.
    if (auto it = windows_.find(label); it != windows_.end()) it->second.current = address;
}

std::optional<url::Url> RecordingBackend::current_url_of(std::string_view label) const {
    auto record = window_record(label);
    if (!record) return std::nullopt;
    return record->current;
}

void RecordingBackend::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void RecordingBackend::set_navigation_hooks(bool enabled) {
    std::lock_guard lock(mutex_);
    navigation_hooks_ = enabled;
}

void RecordingBackend::set_start_links(Result<std::vector<url::Url>> links) {
    std::lock_guard lock(mutex_);
    start_links_ = std::move(links);
}

bool RecordingBackend::load(std::string_view label, const url::Url& address) {
    auto record = window_record(label);
    if (!record) return false;
    // The hook is asked here even when set_navigation_hooks(false) was called, since that switch
    // is read only by navigate_now(). A window without a hook accepts every load.
    if (record->config.on_navigation && !record->config.on_navigation(address)) return false;
    set_current_url(label, address);
    return true;
}

void RecordingBackend::request_new_window(std::string_view label, const url::Url& address) {
    auto record = window_record(label);
    if (record && record->config.on_new_window) record->config.on_new_window(address);
}

void RecordingBackend::lose_page(std::string_view label) {
    auto record = window_record(label);
    if (record && record->config.on_page_lost) record->config.on_page_lost(current_url_of(label));
}

bool RecordingBackend::request_close(std::string_view label) {
    // The event and this function share the flag, which is read as soon as send_run_event()
    // returns, so a cancellation has to be made while the event is being handled.
    auto prevented = std::make_shared<bool>(false);
    send_run_event(RunEvent(RunEvent::Kind::CloseRequested, std::string(label), 0, prevented));
    if (!*prevented) remove_window(label);
    return *prevented;
}

void RecordingBackend::deliver_open_url(const std::vector<url::Url>& links) { deliver_links(links); }

void RecordingBackend::click_tray(const TrayIconEvent& event) {
    // A copy, so the handler runs without the lock and may create another tray. Without a tray the
    // click does nothing.
    auto tray = this->tray();
    AppHandle app = handle();
    if (tray && tray->on_event) tray->on_event(app, event);
}

void RecordingBackend::click_menu(std::string_view id) { menu_chosen(MenuEvent{.id = std::string(id)}); }

Result<Json> RecordingBackend::invoke(std::string command, Json args, std::string label, std::string origin) {
    AppHandle app = handle();
    Invoke call{.command = std::move(command), .args = std::move(args), .window_label = std::move(label),
                .origin = std::move(origin)};
    // Commands that answer later are searched first; the general command handler is used only when
    // none of them matches by name and has a function.
    for (const auto& [name, deferred] : options().deferred_commands) {
        if (name != call.command || !deferred) continue;
        // Its answer may come on another thread (a probe's worker): waited for here.
        struct Slot {
            std::mutex lock;
            std::condition_variable answered;
            std::optional<Result<Json>> answer;
        };
        // Shared with the callback, because an answer may still arrive after the wait below has
        // given up and this function has returned.
        auto slot = std::make_shared<Slot>();
        deferred(app, call, [slot](Result<Json> answer) {
            std::lock_guard lock(slot->lock);
            // The first answer counts; later ones are dropped.
            if (slot->answer) return;
            slot->answer = std::move(answer);
            slot->answered.notify_all();
        });
        // Locked only after the command has been called: one that answers at once on this thread
        // takes the same lock in its callback. The wait then finds the answer already there and
        // does not block.
        std::unique_lock lock(slot->lock);
        if (!slot->answered.wait_for(lock, std::chrono::seconds(60), [&] { return slot->answer.has_value(); })) {
            return std::unexpected("command " + call.command + " did not answer");
        }
        // The optional still counts as filled after the move, so a second answer is still dropped
        // by the callback.
        return std::move(*slot->answer);
    }
    if (!options().command_handler) return std::unexpected("no command handler");
    return options().command_handler(app, call);
}

// ---- detail::Backend

int RecordingBackend::run(AppHandle /*app*/, RunEventHandler handler) {
    // Installed before set_up(), so that events sent during the set-up reach the program.
    set_run_event_handler(std::move(handler));
    // A failed set-up returns straight away, without ExitRequested or Exit.
    if (!set_up()) return detail::setup_failed_exit_code;
    // The script is skipped when an exit was already requested during the set-up.
    if (after_ready && !exit_requested()) after_ready(*this);
    // Asked again, since the script may have requested the exit. After exit(3) both events carry 3
    // and run() answers 3; without a request neither event is sent.
    if (auto code = exit_requested()) {
        send_run_event(RunEvent(RunEvent::Kind::ExitRequested, {}, *code));
        send_run_event(RunEvent(RunEvent::Kind::Exit, {}, *code));
        return *code;
    }
    return 0;
}

// The result of recording is dropped, so a failure set for "exit" does not keep the exit from
// being requested.
void RecordingBackend::exit_now(int code) {
    (void)record("exit " + std::to_string(code));
    (void)request_exit(code);
}

void RecordingBackend::quit_loop_now(int) {}

bool RecordingBackend::wake_main_thread() {
    // The tasks run here, on the calling thread, before this returns.
    drain_tasks();
    return true;
}

Result<void> RecordingBackend::create_window_now(const WindowConfig& window) {
    // A failure set by the test returns before anything is stored, so no window exists afterwards.
    if (auto recorded = record(join("create_window", window.label)); !recorded) return recorded;
    // Taken only after record(), which locks the same mutex itself.
    std::lock_guard lock(mutex_);
    if (windows_.contains(window.label)) return std::unexpected("a window labelled " + window.label + " already exists");
    // The base class's version is named on purpose: the override would record a "builtin_url"
    // request the program never made, and would lock the mutex already held here. An address that
    // does not resolve still gives a window, but one without a current address.
    auto first_page = BackendBase::builtin_url(window.url);
    windows_.emplace(window.label, WindowRecord{.config = window,
                                                .current = first_page ? std::optional(*first_page) : std::nullopt});
    return {};
}

bool RecordingBackend::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

Result<void> RecordingBackend::window_op_now(std::string_view label, detail::WindowOp op) {
    // Recorded before the window is looked up, so a request for an unknown window shows in the
    // list too, and a failure set by the test takes precedence over the missing window.
    if (auto recorded = record(join(op_name(op), label)); !recorded) return recorded;
    if (!has_window(label)) return std::unexpected(no_window_error(label));
    return {};
}

Result<void> RecordingBackend::navigate_now(std::string_view label, const url::Url& target) {
    if (auto recorded = record(join(join("navigate", label), target.href())); !recorded) return recorded;
    // From here on the name hides the member function record(), so the request has to be recorded
    // above.
    auto record = window_record(label);
    if (!record) return std::unexpected(no_window_error(label));
    bool hooks;
    {
        // Only the flag is read under the lock; the hook below must run without it.
        std::lock_guard lock(mutex_);
        hooks = navigation_hooks_;
    }
    // The load starts; the web view asks the hook before it commits to it.
    if (hooks && record->config.on_navigation && !record->config.on_navigation(target)) return {};
    // Reached when the hook agreed or was not asked. A refused load has already returned success,
    // with the current address unchanged.
    set_current_url(label, target);
    return {};
}

Result<void> RecordingBackend::navigate_within_now(std::string_view label, const url::Url& target,
                                                   std::chrono::milliseconds response_limit) {
    {
        std::lock_guard lock(mutex_);
        // Kept before the navigation is tried, so the limit can be read even when that fails. A
        // later navigation without a limit leaves it as it is.
        response_limits_[std::string(label)] = response_limit;
    }
    return navigate_now(label, target);
}

std::optional<std::chrono::milliseconds> RecordingBackend::response_limit_of(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = response_limits_.find(label);
    if (it == response_limits_.end()) return std::nullopt;
    return it->second;
}

Result<url::Url> RecordingBackend::current_url_now(std::string_view label) {
    // The error is wrapped anew because the two Result types differ. A set failure comes first,
    // then a missing window, then a window without an address.
    if (auto recorded = record(join("url", label)); !recorded) return std::unexpected(recorded.error());
    auto record = window_record(label);
    if (!record) return std::unexpected(no_window_error(label));
    if (!record->current) return std::unexpected("the web view has no address");
    return *record->current;
}

Result<url::Url> RecordingBackend::builtin_url(std::string_view reference) {
    if (auto recorded = record(join("builtin_url", reference)); !recorded) return std::unexpected(recorded.error());
    // Qualified, as an unqualified call would come back to this override without end.
    return BackendBase::builtin_url(reference);
}

void RecordingBackend::set_menu_handler(MenuHandler handler) {
    (void)record("set_menu_handler");
    // Runs whatever record() answered: this request returns nothing, so a failure set for it has
    // no effect.
    BackendBase::set_menu_handler(std::move(handler));
}

void RecordingBackend::set_tray_host(bool present) {
    std::lock_guard lock(mutex_);
    tray_host_ = present;
}

bool RecordingBackend::tray_host_present_now() {
    std::lock_guard lock(mutex_);
    return tray_host_;
}

Result<void> RecordingBackend::create_tray_now(TrayIconConfig tray) {
    if (auto recorded = record(join("create_tray", tray.id)); !recorded) return recorded;
    std::lock_guard lock(mutex_);
    // A second tray replaces the first, whereas a second window with the same label is refused.
    tray_ = std::move(tray);
    return {};
}

Result<void> RecordingBackend::open_url(std::string_view address) {
    if (auto recorded = record(join("open_url", address)); !recorded) return recorded;
    // The request is in the list even when the base class then refuses it.
    return BackendBase::open_url(address);
}

Result<void> RecordingBackend::open_with_desktop(std::string_view) { return {}; }

void RecordingBackend::preconnect_now(const url::Url& address) { (void)record(join("preconnect", address.href())); }

void RecordingBackend::apply_window_state(std::string_view, const detail::WindowRecord&, std::uint32_t) {}

void RecordingBackend::window_states(bool, const std::function<void(const std::string&, const detail::WindowRecord&)>&) {}

Result<void> RecordingBackend::register_deep_link_schemes() {
    if (auto recorded = record("register_deep_link_schemes"); !recorded) return recorded;
    return BackendBase::register_deep_link_schemes();
}

Result<void> RecordingBackend::register_schemes_with_desktop() { return {}; }

void RecordingBackend::start_probe_now(const url::Url& address, std::chrono::milliseconds limit,
                                       std::function<void(Result<int>)> done) {
    {
        std::lock_guard lock(mutex_);
        // Stored before the probe starts, so the limit is already there when the answer arrives.
        // Another probe of the same href overwrites it.
        probe_limits_[address.href()] = limit;
    }
    probes_.start(address, limit, std::move(done));
}

std::optional<std::chrono::milliseconds> RecordingBackend::probe_limit_of(std::string_view address) const {
    std::lock_guard lock(mutex_);
    // Compared as text, so the address must be spelled exactly as href() gives it.
    auto it = probe_limits_.find(address);
    if (it == probe_limits_.end()) return std::nullopt;
    return it->second;
}

Result<std::vector<url::Url>> RecordingBackend::start_links() {
    if (auto recorded = record("start_links"); !recorded) return std::unexpected(recorded.error());
    return BackendBase::start_links();
}

Result<std::vector<url::Url>> RecordingBackend::links_of_this_start() {
    std::lock_guard lock(mutex_);
    // A copy of whatever the test set, which may be an error as well as a list.
    return start_links_;
}

void RecordingBackend::on_open_url(std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) {
    (void)record("on_open_url");
    BackendBase::on_open_url(std::move(handler));
}

// ---- Scenarios

void set_next_scenario(Scenario scenario) {
    std::lock_guard lock(scenario_mutex);
    // Replaces a scenario no build has used yet; they do not queue up.
    next_scenario = std::move(scenario);
}

std::shared_ptr<RecordingBackend> last_backend() {
    std::lock_guard lock(scenario_mutex);
    return last;
}

// The cast to a reference throws std::bad_cast when the application runs on another kind of
// backend.
RecordingBackend& recording(const AppHandle& app) { return dynamic_cast<RecordingBackend&>(*detail::backend_of(app)); }

Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context) {
    Scenario scenario;
    {
        std::lock_guard lock(scenario_mutex);
        // Taken out and reset in one step, so a scenario serves one build, even one that fails;
        // the build after it gets the defaults.
        scenario = std::exchange(next_scenario, Scenario{});
    }
    // Returns before last is touched, so last_backend() keeps answering the previous backend.
    if (scenario.build_error) return std::unexpected(*scenario.build_error);
    auto backend = std::make_shared<RecordingBackend>(std::move(options), std::move(context));
    backend->after_ready = std::move(scenario.after_ready);
    // Called without scenario_mutex, so it may prepare the next scenario. It runs after
    // after_ready is set and can replace it, but last_backend() does not answer this backend yet.
    if (scenario.on_built) scenario.on_built(*backend);
    {
        std::lock_guard lock(scenario_mutex);
        last = backend;
    }
    return std::shared_ptr<detail::Backend>(backend);
}

}  // namespace shell::testing
