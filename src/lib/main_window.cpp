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
    std::string script = desktop_page_script(app.config().version, platform_name);

    // It opens on the start screen, which checks the server before it hands the window over.
    shell::WindowConfig config;
    config.label = std::string(main_window_label);
    config.url = "index.html";

    // No position: the desktop places the window (and the window-state service brings back
    // where the user put it). Below the minimum the web app's layout breaks.
    config.title = "Tovenmark";
    config.width = 1280;
    config.height = 820;
    config.min_width = 960;
    config.min_height = 600;
    // The start screen's page colour (ui/style.css, light and dark), which the window shows from
    // its first show until the start screen has painted: it then looks as if it had been there.
    config.background = shell::WindowBackground{.light = {251, 247, 245}, .dark = {12, 22, 28}};

    // The web app learns it runs on the desktop, and which version; frames of other sites don't.
    config.initialization_scripts.push_back(std::move(script));

    // Every address the window would load or open passes the navigation policy.
    config.on_navigation = navigation_hook(app);
    config.on_new_window = new_window_hook(app);

    // Permission requests of the server's pages, and a server that can't be reached.
    config.on_permission_request = permission_hook(app);
    config.on_load_failed = load_failed_hook(app);
    // A page whose web process keeps ending gives way to the start screen.
    config.on_page_lost = page_lost_hook(app);
    config.decide_at_once = decide_at_once_hook(app);
    config.would_allow = would_allow_hook(app);
    return config;
}

shell::Result<void> create_main_window(shell::AppHandle& app) {
    // Without its main window the program has nothing to show: the error ends the set-up.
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
