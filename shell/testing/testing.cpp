// The recording backend and its factory, make_backend, which tests hand to Builder::build.
#include <shell/testing.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace shell::testing {

namespace {

std::mutex scenario_mutex;
Scenario next_scenario;
std::shared_ptr<RecordingBackend> last;  // kept until the next build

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

std::string join(std::string_view first, std::string_view second) {
    std::string text(first);
    text += ' ';
    text += second;
    return text;
}

std::string no_window(std::string_view label) { return "no window labelled " + std::string(label); }

// A reference resolved against the root of the built-in pages' origin.
std::optional<url::Url> resolve_builtin(std::string_view reference) {
    auto root = url::Url::parse(std::string(builtin_origin) + "/");
    return root ? url::Url::parse(reference, &*root) : std::nullopt;
}

}  // namespace

RecordingBackend::RecordingBackend(BuildOptions options, Context context)
    : options_(std::move(options)), context_(std::move(context)), start_links_(std::vector<url::Url>{}) {}

// ---- Recording

Result<void> RecordingBackend::record(std::string request) {
    std::function<void(const std::string&)> observer;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        observer = observer_;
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
    return recorded_.wait_for(lock, limit, [&] {
        return std::ranges::any_of(requests_, [&](const std::string& request) { return request.starts_with(prefix); });
    });
}

void RecordingBackend::on_request(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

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
    for (const auto& [label, record] : windows_) labels.push_back(label);
    return labels;
}

std::optional<TrayIconConfig> RecordingBackend::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

bool RecordingBackend::has_menu_handler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(menu_handler_);
}

std::optional<int> RecordingBackend::exit_requested() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

// ---- Playing the platform

void RecordingBackend::fail(std::string request, std::string message) {
    std::lock_guard lock(mutex_);
    failures_.emplace_back(std::move(request), std::move(message));
}

void RecordingBackend::set_current_url(std::string_view label, const url::Url& address) {
    std::lock_guard lock(mutex_);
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
    auto prevented = std::make_shared<bool>(false);
    send_run_event(RunEvent(RunEvent::Kind::CloseRequested, std::string(label), 0, prevented));
    if (!*prevented) remove_window(label);
    return *prevented;
}

void RecordingBackend::send_run_event(const RunEvent& event) {
    RunEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = run_event_handler_;
    }
    AppHandle app = handle();
    if (handler) handler(app, event);
}

void RecordingBackend::set_run_event_handler(RunEventHandler handler) {
    std::lock_guard lock(mutex_);
    run_event_handler_ = std::move(handler);
}

void RecordingBackend::deliver_open_url(const std::vector<url::Url>& links) {
    std::function<void(AppHandle&, const std::vector<url::Url>&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = open_url_handler_;
    }
    AppHandle app = handle();
    if (handler) handler(app, links);
}

void RecordingBackend::second_instance(const std::vector<std::string>& args, const std::string& cwd) {
    if (args.size() == 2) {
        auto link = url::Url::parse(args[1]);
        if (link && std::ranges::find(config().deep_link_schemes, link->scheme()) != config().deep_link_schemes.end()) {
            deliver_open_url({*link});
        }
    }
    AppHandle app = handle();
    for (const Service& service : options_.services) {
        if (service.kind == Service::Kind::SingleInstance && service.on_second_instance) {
            service.on_second_instance(app, args, cwd);
        }
    }
}

void RecordingBackend::click_tray(const TrayIconEvent& event) {
    auto tray = this->tray();
    AppHandle app = handle();
    if (tray && tray->on_event) tray->on_event(app, event);
}

void RecordingBackend::click_menu(std::string_view id) {
    MenuHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = menu_handler_;
    }
    AppHandle app = handle();
    if (handler) handler(app, MenuEvent{.id = std::string(id)});
}

Result<Json> RecordingBackend::invoke(std::string command, Json args, std::string label, std::string origin) {
    if (!options_.command_handler) return std::unexpected("no command handler");
    AppHandle app = handle();
    Invoke call{.command = std::move(command), .args = std::move(args), .window_label = std::move(label),
                .origin = std::move(origin)};
    return options_.command_handler(app, call);
}

// ---- detail::Backend

int RecordingBackend::run(AppHandle app, RunEventHandler handler) {
    set_run_event_handler(std::move(handler));
    if (options_.setup) {
        if (auto setup = options_.setup(app); !setup) {
            std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
            return 1;
        }
    }
    send_run_event(RunEvent(RunEvent::Kind::Ready));
    if (after_ready && !exit_requested()) after_ready(*this);
    if (auto code = exit_requested()) {
        send_run_event(RunEvent(RunEvent::Kind::ExitRequested, {}, *code));
        send_run_event(RunEvent(RunEvent::Kind::Exit, {}, *code));
        return *code;
    }
    return 0;
}

void RecordingBackend::exit(int code) {
    (void)record("exit " + std::to_string(code));
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
}

void RecordingBackend::run_on_main_thread(std::function<void()> function) { function(); }

Result<void> RecordingBackend::create_window(AppHandle, const WindowConfig& window) {
    if (auto recorded = record(join("create_window", window.label)); !recorded) return recorded;
    std::lock_guard lock(mutex_);
    if (windows_.contains(window.label)) return std::unexpected("a window labelled " + window.label + " already exists");
    windows_.emplace(window.label, WindowRecord{.config = window, .current = resolve_builtin(window.url)});
    return {};
}

bool RecordingBackend::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

Result<void> RecordingBackend::window_op(std::string_view label, detail::WindowOp op) {
    if (auto recorded = record(join(op_name(op), label)); !recorded) return recorded;
    if (!has_window(label)) return std::unexpected(no_window(label));
    return {};
}

Result<void> RecordingBackend::navigate(std::string_view label, const url::Url& target) {
    if (auto recorded = record(join(join("navigate", label), target.href())); !recorded) return recorded;
    auto record = window_record(label);
    if (!record) return std::unexpected(no_window(label));
    bool hooks;
    {
        std::lock_guard lock(mutex_);
        hooks = navigation_hooks_;
    }
    // The load starts; the web view asks the hook before it commits to it.
    if (hooks && record->config.on_navigation && !record->config.on_navigation(target)) return {};
    set_current_url(label, target);
    return {};
}

Result<void> RecordingBackend::navigate_within(std::string_view label, const url::Url& target,
                                               std::chrono::milliseconds response_limit) {
    {
        std::lock_guard lock(mutex_);
        response_limits_[std::string(label)] = response_limit;
    }
    return navigate(label, target);
}

std::optional<std::chrono::milliseconds> RecordingBackend::response_limit_of(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = response_limits_.find(label);
    if (it == response_limits_.end()) return std::nullopt;
    return it->second;
}

Result<url::Url> RecordingBackend::current_url(std::string_view label) {
    if (auto recorded = record(join("url", label)); !recorded) return std::unexpected(recorded.error());
    auto record = window_record(label);
    if (!record) return std::unexpected(no_window(label));
    if (!record->current) return std::unexpected("the web view has no address");
    return *record->current;
}

Result<url::Url> RecordingBackend::builtin_url(std::string_view reference) {
    if (auto recorded = record(join("builtin_url", reference)); !recorded) return std::unexpected(recorded.error());
    auto address = resolve_builtin(reference);
    if (!address) return std::unexpected("not a built-in page: " + std::string(reference));
    return *address;
}

void RecordingBackend::set_menu_handler(MenuHandler handler) {
    (void)record("set_menu_handler");
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
}

void RecordingBackend::set_tray_host(bool present) {
    std::lock_guard lock(mutex_);
    tray_host_ = present;
}

bool RecordingBackend::has_tray_host() {
    std::lock_guard lock(mutex_);
    return tray_host_;
}

Result<void> RecordingBackend::create_tray(AppHandle, TrayIconConfig tray) {
    if (auto recorded = record(join("create_tray", tray.id)); !recorded) return recorded;
    std::lock_guard lock(mutex_);
    tray_ = std::move(tray);
    return {};
}

Result<void> RecordingBackend::open_url(std::string_view address) { return record(join("open_url", address)); }

void RecordingBackend::probe_http_status(const url::Url& address, std::chrono::milliseconds limit,
                                         std::function<void(Result<int>)> done) {
    probes_.start(address, limit, std::move(done));
}

Result<void> RecordingBackend::register_deep_link_schemes() { return record("register_deep_link_schemes"); }

Result<std::vector<url::Url>> RecordingBackend::start_links() {
    if (auto recorded = record("start_links"); !recorded) return std::unexpected(recorded.error());
    std::lock_guard lock(mutex_);
    return start_links_;
}

void RecordingBackend::on_open_url(std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) {
    (void)record("on_open_url");
    std::lock_guard lock(mutex_);
    open_url_handler_ = std::move(handler);
}

// ---- Scenarios

void set_next_scenario(Scenario scenario) {
    std::lock_guard lock(scenario_mutex);
    next_scenario = std::move(scenario);
}

std::shared_ptr<RecordingBackend> last_backend() {
    std::lock_guard lock(scenario_mutex);
    return last;
}

RecordingBackend& recording(const AppHandle& app) { return dynamic_cast<RecordingBackend&>(*app.backend()); }

Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context) {
    Scenario scenario;
    {
        std::lock_guard lock(scenario_mutex);
        scenario = std::exchange(next_scenario, Scenario{});
    }
    if (scenario.build_error) return std::unexpected(*scenario.build_error);
    auto backend = std::make_shared<RecordingBackend>(std::move(options), std::move(context));
    backend->after_ready = std::move(scenario.after_ready);
    if (scenario.on_built) scenario.on_built(*backend);
    {
        std::lock_guard lock(scenario_mutex);
        last = backend;
    }
    return std::shared_ptr<detail::Backend>(backend);
}

}  // namespace shell::testing
