// The toolkit-free half of the application handle: every request goes to the backend it was
// built on.
#include <shell/app.h>
#include <shell/detail/backend.h>

namespace shell {

using detail::WindowOp;

Result<void> Window::show() const { return backend_->window_op(label_, WindowOp::Show); }
Result<void> Window::hide() const { return backend_->window_op(label_, WindowOp::Hide); }
Result<void> Window::unminimize() const { return backend_->window_op(label_, WindowOp::Unminimize); }
Result<void> Window::minimize() const { return backend_->window_op(label_, WindowOp::Minimize); }
Result<void> Window::set_focus() const { return backend_->window_op(label_, WindowOp::Focus); }
Result<void> Window::navigate(const url::Url& target) const { return backend_->navigate(label_, target); }
Result<void> Window::navigate(const url::Url& target, std::chrono::milliseconds response_limit) const {
    return backend_->navigate_within(label_, target, response_limit);
}
Result<url::Url> Window::url() const { return backend_->current_url(label_); }
Result<void> Window::load_ahead(const url::Url& target) const { return backend_->load_ahead(label_, target); }
Result<void> Window::end_load_ahead() const { return backend_->load_ahead(label_, std::nullopt); }

const AppConfig& AppHandle::config() const { return backend_->config(); }
StateRegistry& AppHandle::state_registry() const { return backend_->state(); }

Result<Window> AppHandle::create_window(const WindowConfig& config) const {
    if (auto created = backend_->create_window(*this, config); !created) {
        return std::unexpected(created.error());
    }
    return Window(backend_, config.label);
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (!backend_->has_window(label)) return std::nullopt;
    return Window(backend_, std::string(label));
}

Result<url::Url> AppHandle::builtin_url(std::string_view reference) const {
    return backend_->builtin_url(reference);
}

void AppHandle::set_menu_handler(MenuHandler handler) const { backend_->set_menu_handler(std::move(handler)); }
Result<void> AppHandle::create_tray(TrayIconConfig config) const {
    return backend_->create_tray(*this, std::move(config));
}
bool AppHandle::has_tray_host() const { return backend_->has_tray_host(); }
Result<void> AppHandle::open_url(std::string_view address) const { return backend_->open_url(address); }

void AppHandle::preconnect(const url::Url& address) const { backend_->preconnect(address); }
Result<void> AppHandle::register_deep_link_schemes() const { return backend_->register_deep_link_schemes(); }
Result<std::vector<url::Url>> AppHandle::start_links() const { return backend_->start_links(); }
void AppHandle::on_open_url(
    std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) const {
    backend_->on_open_url(std::move(handler));
}
void AppHandle::run_on_main_thread(std::function<void()> function) const {
    backend_->run_on_main_thread(std::move(function));
}
void AppHandle::exit(int code) const { backend_->exit(code); }

int App::run(RunEventHandler handler) { return backend_->run(AppHandle(backend_), std::move(handler)); }

Result<App> Builder::build(Context context, BackendFactory make_backend) {
    auto backend = make_backend(std::move(options_), std::move(context));
    if (!backend) return std::unexpected(backend.error());
    return App(std::move(*backend));
}

std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view reason) {
    std::string message = "invalid argument `";
    message += key;
    message += "` for command `";
    message += command;
    message += "`: ";
    message += reason;
    return message;
}

const std::shared_ptr<detail::Backend>& detail::backend_of(const AppHandle& app) { return app.backend_; }

WeakAppHandle AppHandle::weak() const { return WeakAppHandle(backend_); }

std::optional<AppHandle> WeakAppHandle::lock() const {
    auto backend = backend_.lock();
    if (!backend) return std::nullopt;
    return AppHandle(std::move(backend));
}

}  // namespace shell
