// What a platform backend implements. Only the shell's own sources and backends include this.
#pragma once

#include <shell/app.h>

namespace shell::detail {

enum class WindowOp { Show, Hide, Unminimize, Focus, Minimize };

class Backend {
public:
    virtual ~Backend() = default;

    virtual const AppConfig& config() const = 0;
    StateRegistry& state() { return state_; }

    virtual int run(AppHandle app, RunEventHandler handler) = 0;
    virtual void exit(int code) = 0;
    virtual void run_on_main_thread(std::function<void()> function) = 0;

    virtual Result<void> create_window(AppHandle app, const WindowConfig& config) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Result<void> window_op(std::string_view label, WindowOp op) = 0;
    virtual Result<void> navigate(std::string_view label, const url::Url& target) = 0;
    virtual Result<void> navigate_within(std::string_view label, const url::Url& target,
                                         std::chrono::milliseconds response_limit) = 0;
    virtual Result<url::Url> current_url(std::string_view label) = 0;
    virtual Result<url::Url> builtin_url(std::string_view reference) = 0;

    virtual void set_menu_handler(MenuHandler handler) = 0;
    virtual Result<void> create_tray(AppHandle app, TrayIconConfig config) = 0;
    virtual bool has_tray_host() = 0;

    virtual Result<void> open_url(std::string_view address) = 0;

    // AppHandle::preconnect.
    virtual void preconnect(const url::Url& address) = 0;

    // Starts the probe of AppHandle::probe_http_status through the platform's HTTP client, whose
    // probes the backend ends when the application ends (BackendBase::start_probe_now).
    virtual void probe_http_status(const url::Url& address, std::chrono::milliseconds limit,
                                   std::function<void(Result<int> status)> done) = 0;

    virtual Result<void> register_deep_link_schemes() = 0;
    virtual Result<std::vector<url::Url>> start_links() = 0;
    virtual void on_open_url(std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) = 0;

private:
    StateRegistry state_;
};

}  // namespace shell::detail
