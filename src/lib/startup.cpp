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

shell::Builder application_builder() {
    // 1. The builder with the shell's defaults.
    shell::Builder builder = shell::Builder::with_defaults();

    // 2. The services, in this order.
    builder.service(shell::services::single_instance(handle_second_instance))
        .service(shell::services::deep_link())
        .service(shell::services::notification(handle_notification_click))
        .service(shell::services::opener())
        .service(shell::services::window_state(shell::services::window_state_all));

    // 3. The three commands. 4. The set-up hook.
    builder.command_handler(handle_command).setup(setup_application);
    return builder;
}

int run_application(shell::BackendFactory make_backend) {
    // 5. and 6. The shell, built with the compiled configuration.
    auto app = application_builder().build(compiled_context(), make_backend);
    if (!app) {
        std::fprintf(stderr, "error while building the Tovenmark desktop app: %s\n", app.error().c_str());
        return 1;
    }

    // 7. The event loop, until something asks it to end.
    return app->run(handle_run_event);
}

shell::Result<void> setup_application(shell::AppHandle& app) {
    // 1. The settings; the defaults stand in for a missing or broken file.
    Settings settings = load_settings();

    // 2. AppState, registered once.
    app.manage(std::make_shared<AppState>(std::move(settings)));

    // 3. The menu handler, for every menu of the application.
    app.set_menu_handler(handle_menu_event);

    // 4. The tray menu and icon.
    if (auto tray = build_tray(app); !tray) return tray;

    // 5. The schemes registered, the launch's links turned into the pending start path.
    store_start_link_path(app);

    // 6. Links that arrive while the program runs.
    app.on_open_url(handle_open_url);

    // 7. The main window, on the start screen.
    if (auto window = create_main_window(app); !window) return window;

    // 8.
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
