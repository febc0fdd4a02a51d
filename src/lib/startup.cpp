#include "lib/startup.h"

#include <cstdio>
#include <memory>

#include <shell/util/ico.h>

#include "builtin_files.h"
#include "lib/app_state.h"
#include "lib/commands.h"
#include "lib/config.h"
#include "lib/deep_links.h"
#include "lib/main_window.h"
#include "lib/tray.h"
#include "permissions.h"
#include "settings/settings.h"

namespace tovenmark {

shell::Context compiled_context() {
    shell::AppConfig app_config;
    app_config.product_name = std::string(config::product_name);
    app_config.version = std::string(config::version);
    app_config.identifier = std::string(config::identifier);
    app_config.package_name = std::string(config::package_name);
    app_config.global_object = true;
    app_config.deep_link_schemes = {std::string(config::deep_link_scheme)};
    app_config.default_window_icon = shell::first_ico_image(window_icon_ico());
    const auto icon_file = window_icon_ico();
    app_config.window_icon_file.assign(icon_file.begin(), icon_file.end());
    return shell::Context{
        .config = std::move(app_config),
        .assets = builtin_assets(),
        .permissions = permission_documents(),
    };
}

std::vector<shell::Service> application_services() {
    // A second start only brings the running window forward (after its link, if any, was
    // followed); the window reopens as it was, in every aspect the service keeps.
    return {
        shell::services::SingleInstance{.on_second_instance = handle_second_instance},
        shell::services::DeepLink{},
        shell::services::Notification{.on_click = handle_notification_click},
        shell::services::Opener{},
        shell::services::WindowState{.flags = shell::WindowStateFlags::all()},
    };
}

shell::Builder application_builder() {
    shell::Builder builder = shell::Builder::with_defaults();
    for (shell::Service& service : application_services()) builder.service(std::move(service));
    // The pages' own commands (get_settings, open_server, and those that answer later: the
    // server's choice, saved off the main thread, and its check, which waits for the server);
    // the shell's services answer theirs.
    builder.command_handler(handle_command);
    for (auto& [name, command] : deferred_commands()) builder.deferred_command(std::move(name), std::move(command));
    builder.setup(setup_application);
    return builder;
}

int run_application(shell::BackendFactory make_backend) {
    auto app = application_builder().build(compiled_context(), make_backend);
    if (!app) {
        std::fprintf(stderr, "error while building the Tovenmark desktop app: %s\n", app.error().c_str());
        return 1;
    }
    // Closing the last window does not end the loop: only exit() does (the tray's Quit, Ctrl+Q,
    // the desktop's quit action).
    return app->run(handle_run_event);
}

shell::Result<void> setup_application(shell::AppHandle& app) {
    // A missing or broken settings file is no reason not to start: the defaults stand in.
    Settings settings = load_settings();

    // Everything below reads the settings through AppState, so it comes first.
    app.manage(std::make_shared<AppState>(std::move(settings)));

    // Before the tray, whose menu can be clicked as soon as it shows.
    app.set_menu_handler(handle_menu_event);

    if (auto tray = build_tray(app); !tray) return tray;

    // The link this start was given must be the pending start path before the main window
    // exists: the start screen takes it (open_server) as soon as its server answers.
    store_start_link_path(app);
    app.on_open_url(handle_open_url);

    if (auto window = create_main_window(app); !window) return window;
    // The start screen's first step is the server's check: it is made now, and the web app's page
    // asked for beside it, which loads out of sight until the check hands the window over.
    load_server_ahead(app);
    check_server_ahead(app);
    return {};
}

void handle_run_event(shell::AppHandle& app, const shell::RunEvent& event) {
    // The desktop's quit of the application and Ctrl+Q end it as the tray's Quit does.
    if (event.kind() == shell::RunEvent::Kind::QuitRequested) {
        app.exit(0);
        return;
    }
    if (event.kind() != shell::RunEvent::Kind::CloseRequested || event.window_label() != main_window_label) return;
    event.prevent_close();
    auto window = app.get_window(main_window_label);
    if (!window) return;
    // Hidden, the window can only come back through the tray: without a tray host it stays in
    // the desktop's task list, minimized.
    if (app.has_tray_host()) {
        (void)window->hide();
    } else {
        (void)window->minimize();
    }
}

void handle_second_instance(shell::AppHandle& app, const std::vector<std::string>& /*args*/,
                            const std::string& /*cwd*/) {
    show_main_window(app);
}

void handle_notification_click(shell::AppHandle& app, const std::string& window_label) {
    if (window_label == main_window_label) show_main_window(app);
}

}  // namespace tovenmark
