// What the program's tests share: a recording backend with AppState and the main window, and a
// configuration folder of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <shell/testing.h>

#include "lib/app_state.h"
#include "lib/commands.h"
#include "lib/main_window.h"
#include "lib/startup.h"
#include "builtin_origin.h"
#include "case_names.h"
#include "settings/settings.h"
#include "test_home.h"

namespace shell::url {
inline void PrintTo(const Url& address, std::ostream* out) { *out << address.href(); }
}  // namespace shell::url

namespace tovenmark::test {

using tovenmark::testing::builtin;

inline shell::url::Url url(std::string_view text) {
    auto parsed = shell::url::Url::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + std::string(text));
    return *parsed;
}

// A 2 x 1 picture, enough to tell the configured icon from none.
inline shell::Image test_icon() { return shell::Image{.width = 2, .height = 1, .rgba = {1, 2, 3, 4, 5, 6, 7, 8}}; }

inline shell::Context test_context() {
    shell::Context context;
    context.config.product_name = "Tovenmark";
    context.config.version = "0.1.0";
    context.config.identifier = "io.tovenmark.desktop";
    context.config.deep_link_schemes = {"tovenmark"};
    context.config.default_window_icon = test_icon();
    return context;
}

// The program's services and commands.
inline shell::BuildOptions program_options() {
    shell::BuildOptions options;
    options.services = application_services();
    options.command_handler = handle_command;
    options.deferred_commands = deferred_commands();
    return options;
}

// A window of no importance to the program.
inline shell::WindowConfig plain_window(std::string label) {
    shell::WindowConfig window;
    window.label = std::move(label);
    window.url = "index.html";
    return window;
}

// A backend as the set-up hook leaves it: AppState registered with these settings and, unless
// asked otherwise, the main window on the start screen with the program's hooks. The requests
// recorded so far are cleared.
struct TestApp {
    std::shared_ptr<shell::testing::RecordingBackend> backend;
    shell::AppHandle app;
    AppState& state;

    explicit TestApp(Settings settings = {}, bool with_main_window = true)
        : backend(std::make_shared<shell::testing::RecordingBackend>(program_options(), test_context())),
          app(backend->handle()),
          state(register_state(app, std::move(settings))) {
        if (with_main_window) {
            auto created = create_main_window(app);
            EXPECT_TRUE(created) << created.error();
        }
        backend->clear_requests();
    }

    static AppState& register_state(shell::AppHandle& app, Settings settings) {
        app.manage(std::make_shared<AppState>(std::move(settings)));
        return app.state<AppState>();
    }
};

inline Settings custom_server(std::string origin) {
    return Settings{.server = Server::custom, .custom_url = std::move(origin)};
}

// Points HOME and the XDG folders at a home of the test's own (test_home.h), and puts the
// environment back afterwards. root() is the configuration folder.
class ConfigHome {
public:
    ConfigHome() { EXPECT_TRUE(home_) << "no home of the test's own"; }

    std::filesystem::path root() const { return home_.config(); }
    void set_xdg(const std::filesystem::path& folder) { home_.set("XDG_CONFIG_HOME", folder.string()); }
    void unset_all() {
        home_.unset("XDG_CONFIG_HOME");
        home_.unset("HOME");
    }

private:
    tovenmark::testing::TestHome home_{"tovenmark-test"};
};

// Table rows with a name print as that name (bring it in with `using test::PrintTo;`).
template <class Case>
    requires requires(const Case& row) { std::string_view(row.name); }
void PrintTo(const Case& row, std::ostream* out) {
    *out << row.name;
}

inline const std::vector<std::string> shows_main_window = {"unminimize main", "show main", "focus main"};

inline std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace tovenmark::test
