#include <shell/detail/backend_base.h>

#include <cstdio>
#include <utility>

#include <shell/detail/arguments.h>
#include <shell/detail/command_line.h>
#include <shell/detail/ipc.h>
#include <shell/detail/notifications.h>

namespace shell::detail {

Error app_ended_error() { return Error("the application has ended", ErrorKind::AppEnded); }

Error no_window_error(std::string_view label) {
    return Error("there is no window labelled \"" + std::string(label) + "\"", ErrorKind::NoSuchWindow);
}

// ---- The main thread's tasks

TaskQueue::TaskQueue(Wake wake) : wake_(std::move(wake)) {}

TaskQueue::~TaskQueue() { close(); }

bool TaskQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
        if (waking_) return true;
        waking_ = true;
    }
    // Outside the lock: a wake-up may drain at once, on this thread.
    if (!wake_()) {
        std::lock_guard lock(mutex_);
        waking_ = false;
    }
    return true;
}

void TaskQueue::drain() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty() || closed_) {
                waking_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void TaskQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Destroyed here, outside the lock: what a task holds may post again (and be refused).
    dropped.clear();
}

std::size_t TaskQueue::size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

BackendBase::BackendBase(BuildOptions options, Context context)
    : context_(std::move(context)), options_(std::move(options)) {}

WindowStateFlags BackendBase::window_state_flags() const {
    const auto* window_state = service<services::WindowState>();
    return window_state ? window_state->flags : WindowStateFlags();
}

// ---- Requests, carried to the main thread

namespace {

Result<void> app_ended() { return std::unexpected(app_ended_error()); }

}  // namespace

void BackendBase::exit(int code) {
    if (on_main_thread()) {
        exit_now(code);
        return;
    }
    (void)Lifeline(*this).post([code](BackendBase& self) { self.exit_now(code); });
}

void BackendBase::run_on_main_thread(std::function<void()> function) {
    if (on_main_thread()) {
        function();
        return;
    }
    post(std::move(function));
}

Result<void> BackendBase::tell_main_thread(std::string_view label, std::function<void(BackendBase&)> request) {
    if (!has_window(label)) return std::unexpected(no_window_error(label));
    if (!Lifeline(*this).post(std::move(request))) return app_ended();
    return {};
}

Result<void> BackendBase::create_window(AppHandle /*app*/, const WindowConfig& config) {
    if (on_main_thread()) return create_window_now(config);
    return Lifeline(*this).ask<Result<void>>([&config](BackendBase& self) { return self.create_window_now(config); },
                                              app_ended());
}

Result<void> BackendBase::window_op(std::string_view label, WindowOp op) {
    if (on_main_thread()) return window_op_now(label, op);
    return tell_main_thread(label, [label = std::string(label), op](BackendBase& self) {
        (void)self.window_op_now(label, op);
    });
}

Result<void> BackendBase::navigate(std::string_view label, const url::Url& target) {
    if (on_main_thread()) return navigate_now(label, target);
    return tell_main_thread(label, [label = std::string(label), target](BackendBase& self) {
        (void)self.navigate_now(label, target);
    });
}

Result<void> BackendBase::navigate_within(std::string_view label, const url::Url& target,
                                          std::chrono::milliseconds response_limit) {
    if (on_main_thread()) return navigate_within_now(label, target, response_limit);
    return tell_main_thread(label, [label = std::string(label), target, response_limit](BackendBase& self) {
        (void)self.navigate_within_now(label, target, response_limit);
    });
}

Result<url::Url> BackendBase::current_url(std::string_view label) {
    if (on_main_thread()) return current_url_now(label);
    if (!has_window(label)) return std::unexpected(no_window_error(label));
    return Lifeline(*this).ask<Result<url::Url>>(
        [label = std::string(label)](BackendBase& self) { return self.current_url_now(label); },
        std::unexpected(app_ended_error()));
}

Result<void> BackendBase::create_tray(AppHandle /*app*/, TrayIconConfig config) {
    if (on_main_thread()) return create_tray_now(std::move(config));
    return Lifeline(*this).ask<Result<void>>(
        [&config](BackendBase& self) { return self.create_tray_now(std::move(config)); }, app_ended());
}

// ---- Services

Result<url::Url> BackendBase::builtin_url(std::string_view reference) {
    const std::string base_text = std::string(builtin_origin) + "/";
    auto base = url::Url::parse(base_text);
    if (!base) return std::unexpected("the built-in origin can't be parsed");
    auto resolved = url::Url::parse(reference, &*base);
    if (!resolved) {
        std::string message = "\"";
        message += reference;
        message += "\" is not a valid address";
        return std::unexpected(std::move(message));
    }
    return *resolved;
}

Result<void> BackendBase::open_url(std::string_view address) {
    if (!has_service<services::Opener>()) return std::unexpected("the opener service is not in use");
    if (on_main_thread()) return open_now(address);
    return Lifeline(*this).ask<Result<void>>(
        [address = std::string(address)](BackendBase& self) { return self.open_now(address); }, app_ended());
}

Result<void> BackendBase::open_now(std::string_view address) {
    if (handover_barred()) {
        return std::unexpected("a page hands an address to the system only on its user's click or key");
    }
    return open_with_desktop(address);
}

void BackendBase::probe_http_status(const url::Url& address, std::chrono::milliseconds limit,
                                    std::function<void(Result<int>)> done) {
    if (on_main_thread()) {
        start_probe_now(address, limit, std::move(done));
        return;
    }
    (void)Lifeline(*this).post([address, limit, done = std::move(done)](BackendBase& self) mutable {
        self.start_probe_now(address, limit, std::move(done));
    });
}

std::vector<PageScript> BackendBase::page_scripts(const WindowConfig& config) const {
    std::vector<PageScript> scripts;
    if (context_.config.global_object) {
        scripts.push_back({global_object_script(), true});
        if (notifications_serve_pages_now()) scripts.push_back({std::string(notification_page_script()), false});
    }
    for (std::string& own : own_page_scripts()) scripts.push_back({std::move(own), false});
    for (const std::string& source : config.initialization_scripts) scripts.push_back({source, false});
    return scripts;
}

std::string BackendBase::global_object_script() const { return shell_page_script(); }

bool BackendBase::has_tray_host() {
    if (on_main_thread()) return tray_host_present_now();
    return Lifeline(*this).ask<bool>([](BackendBase& self) { return self.tray_host_present_now(); }, false);
}

void BackendBase::preconnect(const url::Url& address) {
    if (address.scheme() != "http" && address.scheme() != "https") return;
    if (on_main_thread()) {
        preconnect_now(address);
        return;
    }
    (void)Lifeline(*this).post([address](BackendBase& self) { self.preconnect_now(address); });
}

void BackendBase::preconnect_now(const url::Url&) {}

Result<void> BackendBase::register_deep_link_schemes() {
    if (!has_service<services::DeepLink>()) return std::unexpected("the deep-link service is not in use");
    if (context_.config.deep_link_schemes.empty()) return {};
    return register_schemes_with_desktop();
}

Result<std::vector<url::Url>> BackendBase::start_links() {
    if (!has_service<services::DeepLink>()) return std::unexpected("the deep-link service is not in use");
    return links_of_this_start();
}

Result<std::vector<url::Url>> BackendBase::links_of_this_start() {
    if (!started_) return std::unexpected("the application has not started yet");
    return links_of_arguments(start_arguments_, context_.config.deep_link_schemes);
}

// ---- The program's callbacks. Each is copied out of the lock and called without it: a callback
// may well ask the backend for something that takes the lock.

void BackendBase::on_open_url(std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) {
    std::lock_guard lock(mutex_);
    open_url_handler_ = std::move(handler);
}

void BackendBase::set_menu_handler(MenuHandler handler) {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
}

MenuHandler BackendBase::menu_handler() const {
    std::lock_guard lock(mutex_);
    return menu_handler_;
}

void BackendBase::menu_chosen(const MenuEvent& event) {
    MenuHandler handler = menu_handler();
    if (!handler) return;
    AppHandle app = handle();
    handler(app, event);
}

void BackendBase::set_run_event_handler(RunEventHandler handler) {
    std::lock_guard lock(mutex_);
    run_event_handler_ = std::move(handler);
}

void BackendBase::send_run_event(const RunEvent& event) {
    RunEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = run_event_handler_;
    }
    if (!handler) return;
    AppHandle app = handle();
    handler(app, event);
}

void BackendBase::deliver_links(const std::vector<url::Url>& links) {
    std::function<void(AppHandle&, const std::vector<url::Url>&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = open_url_handler_;
    }
    if (!handler) return;
    AppHandle app = handle();
    handler(app, links);
}

void BackendBase::second_instance(const std::vector<std::string>& arguments, const std::string& cwd) {
    if (has_service<services::DeepLink>()) {
        auto links = links_of_arguments(arguments, context_.config.deep_link_schemes);
        if (!links.empty()) deliver_links(links);
    }
    AppHandle app = handle();
    for (const Service& service : options_.services) {
        const auto* single_instance = std::get_if<services::SingleInstance>(&service);
        if (!single_instance || !single_instance->on_second_instance) continue;
        auto callback = single_instance->on_second_instance;
        callback(app, arguments, cwd);
    }
}

void BackendBase::notification_clicked(const std::string& window_label) {
    AppHandle app = handle();
    for (const Service& service : options_.services) {
        const auto* notification = std::get_if<services::Notification>(&service);
        if (!notification || !notification->on_click) continue;
        auto callback = notification->on_click;
        callback(app, window_label);
    }
}

// ---- The window-state service

void BackendBase::start_window_state() {
    window_state_flags_ = window_state_flags().bits();
    if (window_state_flags_ == 0) return;
    window_state_path_ = window_state_path(context_.config.identifier);
    if (window_state_path_) window_state_ = read_window_state(*window_state_path_);
}

void BackendBase::restore_window_state(std::string_view label) {
    if (!window_state_path_) return;
    auto it = window_state_.find(label);
    if (it == window_state_.end()) return;
    apply_window_state(label, it->second, window_state_flags_);
}

void BackendBase::save_all_window_states() { write_window_states(true); }

void BackendBase::write_window_state_record() { write_window_states(false); }

void BackendBase::write_window_states(bool settle) {
    if (!window_state_path_) return;
    window_states(settle, [this](const std::string& label, const WindowRecord& record) { window_state_[label] = record; });
    // A failed write leaves the previous record in place; there is nobody to tell.
    (void)write_window_state(*window_state_path_, window_state_, window_state_flags_);
}

// ---- The run

bool BackendBase::begin_run(RunEventHandler handler) {
    if (std::exchange(ran_, true)) return false;
    set_run_event_handler(std::move(handler));
    return true;
}

std::vector<std::string> BackendBase::arguments_of_this_process() const {
    std::vector<std::string> arguments = process_arguments();
    if (arguments.empty()) arguments.push_back(context_.config.package_name);
    return arguments;
}

bool BackendBase::first_start(std::vector<std::string> arguments) {
    start_arguments_ = std::move(arguments);
    started_ = true;
    start_window_state();
    start_services_now();
    return set_up();
}

int BackendBase::end_run() {
    const int code = exit_code().value_or(0);
    save_all_window_states();
    send_run_event(RunEvent(RunEvent::Kind::Exit, {}, code));
    return code;
}

void BackendBase::exit_now(int code) {
    if (!request_exit(code)) return;
    send_run_event(RunEvent(RunEvent::Kind::ExitRequested, {}, code));
    save_all_window_states();
    quit_loop_now(code);
}

bool BackendBase::set_up() {
    if (options_.setup) {
        AppHandle app = handle();
        auto setup = options_.setup;
        if (auto result = setup(app); !result) {
            std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
            std::fflush(stderr);
            return false;
        }
    }
    if (!exit_code()) send_run_event(RunEvent(RunEvent::Kind::Ready));
    return true;
}

bool BackendBase::request_exit(int code) {
    std::lock_guard lock(mutex_);
    if (exit_code_) return false;
    exit_code_ = code;
    return true;
}

std::optional<int> BackendBase::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

void BackendBase::drop_program() {
    RunEventHandler run_event_handler;
    MenuHandler menu_handler;
    std::function<void(AppHandle&, const std::vector<url::Url>&)> open_url_handler;
    BuildOptions options;
    {
        std::lock_guard lock(mutex_);
        run_event_handler.swap(run_event_handler_);
        menu_handler.swap(menu_handler_);
        open_url_handler.swap(open_url_handler_);
    }
    // Options are only read on the main thread, as this is called.
    std::swap(options, options_);
    // The callbacks are destroyed here, outside the lock: what they hold may call back.
}

}  // namespace shell::detail
