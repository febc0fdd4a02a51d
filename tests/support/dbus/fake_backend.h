// A backend that only holds the configuration: the D-Bus services reach the shell through the
// application handle for nothing else.
#pragma once

#include <memory>
#include <string>

#include <shell/detail/backend.h>

namespace dbus_test {

// Answers every shell call on the spot, with no window, tray or event loop behind it. fake_app()
// builds the configuration with program_config(), moves it into a new backend and wraps that in a
// handle, so services given the handle read their settings through config(). Calls that return a
// Result fail with the one error from none(), queries for a window or tray host say false, and
// handlers passed in are dropped uncalled. The exception is run_on_main_thread(), which does run
// its function.
class FakeBackend final : public shell::detail::Backend {
public:
    explicit FakeBackend(shell::AppConfig config) : config_(std::move(config)) {}

    const shell::AppConfig& config() const override { return config_; }
    int run(shell::AppHandle, shell::RunEventHandler) override { return 0; }
    void exit(int) override {}
    // Runs the function on the calling thread before returning, so a test needs no main loop to
    // see its effect; a caller holding a non-recursive mutex that the function also locks would
    // deadlock.
    void run_on_main_thread(std::function<void()> function) override { function(); }
    shell::Result<void> create_window(shell::AppHandle, const shell::WindowConfig&) override { return none(); }
    bool has_window(std::string_view) override { return false; }
    shell::Result<void> window_op(std::string_view, shell::detail::WindowOp) override { return none(); }
    shell::Result<void> navigate(std::string_view, const shell::url::Url&) override { return none(); }
    shell::Result<void> navigate_within(std::string_view, const shell::url::Url&, std::chrono::milliseconds) override {
        return none();
    }
    shell::Result<shell::url::Url> current_url(std::string_view) override { return none(); }
    shell::Result<shell::url::Url> builtin_url(std::string_view) override { return none(); }
    void set_menu_handler(shell::MenuHandler) override {}
    shell::Result<void> create_tray(shell::AppHandle, shell::TrayIconConfig) override { return none(); }
    bool has_tray_host() override { return false; }
    shell::Result<void> open_url(std::string_view) override { return none(); }
    // The callback is never called, not even with an error, so a test that waits for it would
    // hang.
    void probe_http_status(const shell::url::Url&, std::chrono::milliseconds,
                           std::function<void(shell::Result<int>)>) override {}
    shell::Result<void> register_deep_link_schemes() override { return none(); }
    shell::Result<std::vector<shell::url::Url>> start_links() override { return none(); }
    void on_open_url(std::function<void(shell::AppHandle&, const std::vector<shell::url::Url>&)>) override {}

private:
    // Returning the bare std::unexpected lets one helper serve every Result, whatever its value
    // type, since it converts to each.
    static std::unexpected<std::string> none() { return std::unexpected(std::string("not part of this test")); }
    shell::AppConfig config_;
};

// The configuration the program builds the shell with, as far as these services read it.
inline shell::AppConfig program_config() {
    shell::AppConfig config;
    config.product_name = "Tovenmark";
    config.version = "0.1.0";
    config.identifier = "io.tovenmark.desktop";
    config.package_name = "tovenmark-desktop";
    return config;
}

// Each call makes a separate backend, so two handles from here share no state.
inline shell::AppHandle fake_app() { return shell::AppHandle(std::make_shared<FakeBackend>(program_config())); }

}  // namespace dbus_test
