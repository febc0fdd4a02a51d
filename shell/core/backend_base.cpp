#include <shell/detail/backend_base.h>

#include <cstdio>

#include <shell/detail/command_line.h>

namespace shell::detail {

Error app_ended_error() { return Error("the application has ended", ErrorKind::AppEnded); }

Error no_window_error(std::string_view label) {
    return Error("there is no window labelled \"" + std::string(label) + "\"", ErrorKind::NoSuchWindow);
}

BackendBase::BackendBase(BuildOptions options, Context context)
    : context_(std::move(context)), options_(std::move(options)) {}

WindowStateFlags BackendBase::window_state_flags() const {
    const auto* window_state = service<services::WindowState>();
    return window_state ? window_state->flags : WindowStateFlags();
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
    return open_with_desktop(address);
}

Result<void> BackendBase::register_deep_link_schemes() {
    if (!has_service<services::DeepLink>()) return std::unexpected("the deep-link service is not in use");
    if (context_.config.deep_link_schemes.empty()) return {};
    return register_schemes_with_desktop();
}

Result<std::vector<url::Url>> BackendBase::start_links() {
    if (!has_service<services::DeepLink>()) return std::unexpected("the deep-link service is not in use");
    return links_of_this_start();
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

// ---- The run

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
