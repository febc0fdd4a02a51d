// The application and its main loop: GtkApplication with the configured identifier, the
// single-instance guard on the session bus, the set-up hook, requests from other threads, exit.
#include <cstdio>
#include <cstdlib>

#include <shell/detail/command_line.h>
#include <shell/gtk.h>

#include "gtk_backend.h"

namespace shell::gtk {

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
    return detail::unarmour_arguments(arguments);
}

}  // namespace

GtkBackend::GtkBackend(BuildOptions options, Context context, detail::CommandRouter router)
    : WindowedBackend(std::move(options), std::move(context), std::move(router)),
      main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() { teardown(); }

// ---------------------------------------------------------------------------------------------
// The run loop.

int GtkBackend::run(AppHandle /*app*/, RunEventHandler handler) {
    if (!begin_run(std::move(handler))) return 1;
    main_thread_ = std::this_thread::get_id();

    // Uniqueness comes with the single-instance guard; without it every start is on its own.
    // Command lines are never parsed for options (see armour_arguments), and there is no
    // "open" handling: a link is an argument like any other.
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!has_service<services::SingleInstance>()) {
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
    std::vector<std::string> arguments = detail::armour_arguments(arguments_of_this_process());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(application_.get()), static_cast<int>(arguments.size()),
                                         argv.data());
    // Only the primary instance has started up; a second start's answer came from the first.
    const bool primary = primary_;

    const int exit_code = primary && started() ? end_run() : this->exit_code().value_or(0);
    teardown();
    return primary ? exit_code : status;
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
    if (!g_application_command_line_get_is_remote(command_line) && !started()) {
        if (!first_start(std::move(arguments))) std::exit(detail::setup_failed_exit_code);
    } else {
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        second_instance(arguments, cwd ? cwd : "");
    }
    return 0;
}

void GtkBackend::start_services_now() { desktop_services_ = start_desktop_services(*this); }

void GtkBackend::quit_loop_now(int /*code*/) {
    if (application_) g_application_quit(G_APPLICATION(application_.get()));
}

void GtkBackend::teardown() {
    probes_.end();
    end_tasks();

    while (!windows_.empty()) destroy_window(std::string(windows_.begin()->first));
    desktop_services_.reset();
    web_context_.reset();
    tray_config_.reset();
    // The program's callbacks may hold application handles, which hold this backend.
    drop_program();
    application_.reset();
}

// ---------------------------------------------------------------------------------------------
// The main thread's tasks: an idle source of the main loop drains them. The source holds the
// backend only weakly, so that one still pending after the backend has gone does nothing.

bool GtkBackend::wake_main_thread() {
    auto* lifeline = new detail::Lifeline<GtkBackend>(*this);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            if (auto self = static_cast<detail::Lifeline<GtkBackend>*>(data)->lock()) self->drain_tasks();
            return G_SOURCE_REMOVE;
        },
        lifeline, [](gpointer data) { delete static_cast<detail::Lifeline<GtkBackend>*>(data); });
    return true;
}

Result<void> GtkBackend::create_tray_now(TrayIconConfig config) {
    // The menu's clicks go to whichever menu handler is installed when they happen.
    MenuHandler forward = [lifeline = detail::Lifeline(*this)](AppHandle&, const MenuEvent& event) {
        if (auto self = lifeline.lock()) self->menu_chosen(event);
    };
    tray_config_ = config;
    return create_desktop_tray(desktop_services_.get(), *this, std::move(config), std::move(forward));
}

Result<std::shared_ptr<detail::Backend>> make_backend(BuildOptions options, Context context) {
    if (!g_application_id_is_valid(context.config.identifier.c_str())) {
        return std::unexpected("\"" + context.config.identifier + "\" is not a valid application identifier");
    }
    return GtkBackend::make<GtkBackend>(std::move(options), std::move(context));
}

}  // namespace shell::gtk
