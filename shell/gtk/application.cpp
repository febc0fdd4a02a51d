// The application and its main loop: GtkApplication with the configured identifier, the
// single-instance guard on the session bus, the set-up hook, requests from other threads, exit.
#include <cstdio>
#include <cstdlib>
#include <future>

#include <shell/gtk.h>

#include "command_line.h"
#include "gtk_backend.h"

namespace shell::gtk {

using detail::WindowOp;

namespace {

void on_startup(GApplication*, gpointer self) { static_cast<GtkBackend*>(self)->startup(); }

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    return static_cast<GtkBackend*>(self)->command_line(command_line);
}

std::vector<std::string> command_line_arguments(GApplicationCommandLine* command_line) {
    int count = 0;
    gchar** values = g_application_command_line_get_arguments(command_line, &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.emplace_back(values[i] ? values[i] : "");
    g_strfreev(values);
    return unarmour_arguments(arguments);
}

std::string no_window(std::string_view label) {
    return "there is no window labelled \"" + std::string(label) + "\"";
}

}  // namespace

GtkBackend::GtkBackend(BuildOptions options, Context context, detail::CommandRouter router)
    : options_(std::move(options)), context_(std::move(context)), router_(std::move(router)),
      main_thread_(std::this_thread::get_id()) {
    for (const Service& service : options_.services) {
        if (service.kind == Service::Kind::WindowState) window_state_flags_ = service.window_state_flags;
    }
}

GtkBackend::~GtkBackend() { teardown(); }

bool GtkBackend::has_service(Service::Kind kind) const {
    for (const Service& service : options_.services) {
        if (service.kind == kind) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The run loop.

int GtkBackend::run(AppHandle /*app*/, RunEventHandler handler) {
    if (application_) return 1;  // runs once
    main_thread_ = std::this_thread::get_id();
    handler_ = std::move(handler);

    // Uniqueness comes with the single-instance guard; without it every start is on its own.
    // Command lines are never parsed for options (see armour_arguments), and there is no
    // "open" handling: a link is an argument like any other.
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!has_service(Service::Kind::SingleInstance)) {
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    // The program's name on the desktop is its identifier: the window class that its desktop
    // entry names, and the folder of the web view's own data.
    g_set_prgname(context_.config.identifier.c_str());
    application_ = adopt(gtk_application_new(context_.config.identifier.c_str(), flags));
    g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);

    // GApplication registers on the session bus before anything else happens: a second start
    // finds the running instance there, hands it its command line and ends with its answer,
    // without ever reaching "startup" (no display, no web view). Without a session bus the
    // application runs as an instance of its own.
    std::vector<std::string> arguments = armour_arguments(process_arguments());
    if (arguments.empty()) arguments.push_back(context_.config.package_name);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(application_.get()), static_cast<int>(arguments.size()),
                                         argv.data());
    // Only the primary instance has started up; a second start's answer came from the first.
    const bool primary = primary_;

    if (primary && started_) {
        save_all_window_states();
        send_run_event(RunEvent(RunEvent::Kind::Exit, {}, exit_code_));
    }
    teardown();
    return primary ? exit_code_ : status;
}

void GtkBackend::startup() {
    // Only the primary instance gets here. The loop runs until exit() is asked for, whatever
    // windows come and go.
    primary_ = true;
    g_application_hold(G_APPLICATION(application_.get()));
    add_application_actions(*this, G_APPLICATION(application_.get()));
}

int GtkBackend::command_line(GApplicationCommandLine* command_line) {
    std::vector<std::string> arguments = command_line_arguments(command_line);
    if (!g_application_command_line_get_is_remote(command_line) && !started_) {
        first_start(std::move(arguments));
    } else {
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        second_instance(arguments, cwd ? cwd : "");
    }
    return 0;
}

void GtkBackend::first_start(std::vector<std::string> arguments) {
    started_ = true;
    start_arguments_ = std::move(arguments);
    if (window_state_flags_ != 0 && has_service(Service::Kind::WindowState)) {
        window_state_path_ = window_state_path(context_.config.identifier);
        if (window_state_path_) window_state_ = read_window_state(*window_state_path_);
    }
    desktop_services_ = start_desktop_services(*this);

    AppHandle app = handle();
    if (options_.setup) {
        auto setup = options_.setup;
        if (auto result = setup(app); !result) {
            std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
            std::fflush(stderr);
            std::exit(1);
        }
    }
    if (!exiting_) send_run_event(RunEvent(RunEvent::Kind::Ready));
}

void GtkBackend::second_instance(const std::vector<std::string>& arguments, const std::string& cwd) {
    // First the deep-link service, then the guard's callback.
    AppHandle app = handle();
    if (has_service(Service::Kind::DeepLink) && open_url_handler_) {
        auto links = links_of_arguments(arguments, context_.config.deep_link_schemes);
        if (!links.empty()) {
            auto handler = open_url_handler_;
            handler(app, links);
        }
    }
    for (const Service& service : options_.services) {
        if (service.kind == Service::Kind::SingleInstance && service.on_second_instance) {
            auto callback = service.on_second_instance;
            callback(app, arguments, cwd);
        }
    }
}

void GtkBackend::send_run_event(const RunEvent& event) {
    if (!handler_) return;
    AppHandle app = handle();
    auto handler = handler_;
    handler(app, event);
}

void GtkBackend::exit(int code) {
    if (on_main_thread()) {
        exit_now(code);
        return;
    }
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    post([weak, code] {
        if (auto self = weak.lock()) self->exit_now(code);
    });
}

void GtkBackend::exit_now(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    send_run_event(RunEvent(RunEvent::Kind::ExitRequested, {}, code));
    save_all_window_states();
    if (application_) g_application_quit(G_APPLICATION(application_.get()));
}

void GtkBackend::teardown() {
    probes_.end();
    {
        std::lock_guard lock(queue_mutex_);
        queue_closed_ = true;
        if (queue_source_ != 0) g_source_remove(queue_source_);
        queue_source_ = 0;
    }
    // Tasks that never ran are dropped here, outside the lock: a caller waiting for one of them
    // learns that the application has ended.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue_mutex_);
        dropped.swap(queue_);
    }
    dropped.clear();

    while (!windows_.empty()) destroy_window(std::string(windows_.begin()->first));
    desktop_services_.reset();
    web_context_.reset();
    tray_config_.reset();
    // The handlers may hold application handles, which hold this backend.
    handler_ = {};
    menu_handler_ = {};
    open_url_handler_ = {};
    options_ = {};
    application_.reset();
}

// ---------------------------------------------------------------------------------------------
// Requests from any thread.

bool GtkBackend::post(std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    if (queue_closed_) return false;
    queue_.push_back(std::move(task));
    if (queue_source_ == 0) {
        queue_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain_queue, this, nullptr);
    }
    return true;
}

gboolean GtkBackend::drain_queue(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(self->queue_mutex_);
            if (self->queue_.empty()) {
                self->queue_source_ = 0;
                return G_SOURCE_REMOVE;
            }
            task = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        task();
    }
}

void GtkBackend::run_on_main_thread(std::function<void()> function) {
    if (on_main_thread()) {
        function();
        return;
    }
    post(std::move(function));
}

namespace {

// Runs the request on the main thread and waits for its answer.
template <class T>
Result<T> ask_main_thread(GtkBackend& backend, std::function<Result<T>()> request) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    if (!backend.post([promise, request = std::move(request)] { promise->set_value(request()); })) {
        return std::unexpected("the application has ended");
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected("the application has ended");
    }
}

}  // namespace

Result<void> GtkBackend::create_window(AppHandle /*app*/, const WindowConfig& config) {
    if (on_main_thread()) return create_window_now(config);
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    return ask_main_thread<void>(*this, [weak, config]() -> Result<void> {
        auto self = weak.lock();
        if (!self) return std::unexpected("the application has ended");
        return self->create_window_now(config);
    });
}

bool GtkBackend::has_window(std::string_view label) {
    std::lock_guard lock(labels_mutex_);
    return labels_.contains(label);
}

// Window requests from another thread are carried out in order on the main thread; the caller
// does not wait for them.
Result<void> GtkBackend::window_op(std::string_view label, WindowOp op) {
    if (on_main_thread()) return window_op_now(label, op);
    if (!has_window(label)) return std::unexpected(no_window(label));
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    if (!post([weak, label = std::string(label), op] {
            if (auto self = weak.lock()) (void)self->window_op_now(label, op);
        })) {
        return std::unexpected("the application has ended");
    }
    return {};
}

Result<void> GtkBackend::navigate(std::string_view label, const url::Url& target) {
    if (on_main_thread()) return navigate_now(label, target);
    if (!has_window(label)) return std::unexpected(no_window(label));
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    if (!post([weak, label = std::string(label), target] {
            if (auto self = weak.lock()) (void)self->navigate_now(label, target);
        })) {
        return std::unexpected("the application has ended");
    }
    return {};
}

Result<void> GtkBackend::navigate_within(std::string_view label, const url::Url& target,
                                         std::chrono::milliseconds response_limit) {
    auto now = [](GtkBackend& self, std::string_view label, const url::Url& target, std::chrono::milliseconds limit) {
        auto navigated = self.navigate_now(label, target);
        if (WebWindow* window = self.find_window(label); navigated && window) limit_first_response(*window, target, limit);
        return navigated;
    };
    if (on_main_thread()) return now(*this, label, target, response_limit);
    if (!has_window(label)) return std::unexpected(no_window(label));
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    if (!post([weak, now, label = std::string(label), target, response_limit] {
            if (auto self = weak.lock()) (void)now(*self, label, target, response_limit);
        })) {
        return std::unexpected("the application has ended");
    }
    return {};
}

Result<url::Url> GtkBackend::current_url(std::string_view label) {
    if (on_main_thread()) return current_url_now(label);
    if (!has_window(label)) return std::unexpected(no_window(label));
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    return ask_main_thread<url::Url>(*this, [weak, label = std::string(label)]() -> Result<url::Url> {
        auto self = weak.lock();
        if (!self) return std::unexpected("the application has ended");
        return self->current_url_now(label);
    });
}

Result<url::Url> GtkBackend::builtin_url(std::string_view reference) {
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

// ---------------------------------------------------------------------------------------------
// The deep-link service's links of this start.

Result<std::vector<url::Url>> GtkBackend::start_links() {
    if (!has_service(Service::Kind::DeepLink)) return std::unexpected("the deep-link service is not in use");
    if (!started_) return std::unexpected("the application has not started yet");
    return links_of_arguments(start_arguments_, context_.config.deep_link_schemes);
}

void GtkBackend::on_open_url(std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) {
    if (on_main_thread()) {
        open_url_handler_ = std::move(handler);
        return;
    }
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    post([weak, handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->open_url_handler_ = std::move(handler);
    });
}

void GtkBackend::set_menu_handler(MenuHandler handler) {
    if (on_main_thread()) {
        menu_handler_ = std::move(handler);
        return;
    }
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    post([weak, handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->menu_handler_ = std::move(handler);
    });
}

Result<void> GtkBackend::create_tray(AppHandle /*app*/, TrayIconConfig config) {
    if (!on_main_thread()) {
        std::weak_ptr<GtkBackend> weak = weak_from_this();
        return ask_main_thread<void>(*this, [weak, config]() -> Result<void> {
            auto self = weak.lock();
            if (!self) return std::unexpected("the application has ended");
            return self->create_tray(self->handle(), config);
        });
    }
    // The menu's clicks go to whichever menu handler is installed when they happen.
    std::weak_ptr<GtkBackend> weak = weak_from_this();
    MenuHandler forward = [weak](AppHandle& app, const MenuEvent& event) {
        auto self = weak.lock();
        if (!self || !self->menu_handler_) return;
        auto handler = self->menu_handler_;
        handler(app, event);
    };
    tray_config_ = config;
    return create_desktop_tray(desktop_services_.get(), *this, std::move(config), std::move(forward));
}

Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context) {
    if (!g_application_id_is_valid(context.config.identifier.c_str())) {
        return std::unexpected("\"" + context.config.identifier + "\" is not a valid application identifier");
    }
    auto router = detail::CommandRouter::create(context.permissions, options.command_handler);
    if (!router) return std::unexpected(router.error());
    return std::make_shared<GtkBackend>(std::move(options), std::move(context), std::move(*router));
}

}  // namespace shell::gtk
