#include "lib/main_window.h"

#include "lib/connection.h"
#include "lib/navigation.h"
#include "lib/page_permissions.h"
#include "lib/page_recovery.h"

namespace tovenmark {

namespace {

// A script string literal: the text between double quotes, with a backslash before any double
// quote or backslash.
std::string quoted(std::string_view text) {
    std::string literal = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') literal += '\\';
        literal += c;
    }
    literal += '"';
    return literal;
}

}  // namespace

std::string desktop_page_script(std::string_view version, std::string_view platform) {
    std::string script = "window.tovenmarkDesktop = Object.freeze({ version: ";
    script += quoted(version);
    script += ", platform: ";
    script += quoted(platform);
    script += " });";
    return script;
}

shell::WindowConfig main_window_config(const shell::AppHandle& app) {
    // 1. The page script of the configured version.
    std::string script = desktop_page_script(app.config().version, platform_name);

    // 2. A window labelled "main" on index.html of the built-in pages.
    shell::WindowConfig config;
    config.label = std::string(main_window_label);
    config.url = "index.html";

    // 3. Title, inner size and minimum inner size; no position, no maximum size.
    config.title = "Tovenmark";
    config.width = 1280;
    config.height = 820;
    config.min_width = 960;
    config.min_height = 600;

    // 4. The page script, for the main frame only.
    config.initialization_scripts.push_back(std::move(script));

    // 5. The navigation hook and the new-window hook.
    config.on_navigation = navigation_hook(app);
    config.on_new_window = new_window_hook(app);

    // Permission requests of the server's pages, and a server that can't be reached.
    config.on_permission_request = permission_hook(app);
    config.on_load_failed = load_failed_hook(app);
    // A page whose web process keeps ending gives way to the start screen.
    config.on_page_lost = page_lost_hook(app);
    return config;
}

shell::Result<void> create_main_window(shell::AppHandle& app) {
    // 6. The shell builds the window; its error goes back to the set-up hook.
    auto window = app.create_window(main_window_config(app));
    if (!window) return std::unexpected(window.error());
    return {};
}

void show_main_window(const shell::AppHandle& app) {
    auto window = app.get_window(main_window_label);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

}  // namespace tovenmark
