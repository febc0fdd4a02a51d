// What every backend does alike, written once: which services the program registered and what
// they allow, the set-up hook and the report of its failure, the order in which a second start
// reaches the program, built-in addresses, the exit code and the run events. A backend derives
// from BackendBase and adds only what its platform does (the hooks at the end).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <shell/detail/backend.h>

namespace shell::detail {

// The failures that callers tell apart by their kind; their texts reach pages and logs.
Error app_ended_error();                        // the application has ended
Error no_window_error(std::string_view label);  // there is no window labelled "<label>"

// What a run whose set-up hook failed ends with.
inline constexpr int setup_failed_exit_code = 1;

class BackendBase : public Backend {
public:
    BackendBase(BuildOptions options, Context context);

    const AppConfig& config() const final { return context_.config; }
    const Context& context() const { return context_; }
    const BuildOptions& options() const { return options_; }
    // A handle on this backend, for the program's callbacks.
    virtual AppHandle handle() = 0;

    // The first registered service of that kind; null when the program did not register one.
    template <class Kind>
    const Kind* service() const {
        for (const Service& service : options_.services) {
            if (const auto* found = std::get_if<Kind>(&service)) return found;
        }
        return nullptr;
    }
    template <class Kind>
    bool has_service() const {
        return service<Kind>() != nullptr;
    }
    // What the window-state service keeps; nothing without the service.
    WindowStateFlags window_state_flags() const;

    // detail::Backend, alike on every platform.
    Result<url::Url> builtin_url(std::string_view reference) override;
    Result<void> open_url(std::string_view address) override;
    Result<void> register_deep_link_schemes() override;
    Result<std::vector<url::Url>> start_links() override;
    void on_open_url(std::function<void(AppHandle&, const std::vector<url::Url>&)> handler) override;
    void set_menu_handler(MenuHandler handler) override;

    // The handler that run() was given; nothing reaches the program before it is set.
    void set_run_event_handler(RunEventHandler handler);
    void send_run_event(const RunEvent& event);
    // The menu handler the program installed last (empty: none).
    MenuHandler menu_handler() const;
    // Links for the deep-link service's handler.
    void deliver_links(const std::vector<url::Url>& links);
    // A second start of the program, in the running one: its link goes to the deep-link service
    // first, so that the single-instance callbacks, which come next, see the window where the
    // link took it.
    void second_instance(const std::vector<std::string>& arguments, const std::string& cwd);
    // A click on a notification that a page of the window showed: the notification service's
    // callback.
    void notification_clicked(const std::string& window_label);

protected:
    // Runs the program's set-up hook, then tells the program that the application is ready,
    // unless the hook asked it to exit. When the hook fails the reason goes to standard error and
    // the answer is false: the run ends with setup_failed_exit_code.
    bool set_up();
    // The first request to exit decides the code: true for that one, false for every later one.
    bool request_exit(int code);
    // The code of the first exit request; nothing while there was none.
    std::optional<int> exit_code() const;
    // Lets go of everything of the program the backend holds (its callbacks may hold handles on
    // the backend, which would keep it alive).
    void drop_program();

    // What the platform does.
    // Hands the address to the desktop's default handler; only called with the opener service.
    virtual Result<void> open_with_desktop(std::string_view address) = 0;
    // Makes this program the desktop's handler of the configured schemes; only called with the
    // deep-link service and at least one scheme.
    virtual Result<void> register_schemes_with_desktop() = 0;
    // The links of the command line this process started with; only called with the deep-link
    // service.
    virtual Result<std::vector<url::Url>> links_of_this_start() = 0;

    Context context_;

private:
    BuildOptions options_;
    mutable std::mutex mutex_;  // guards what follows
    RunEventHandler run_event_handler_;
    MenuHandler menu_handler_;
    std::function<void(AppHandle&, const std::vector<url::Url>&)> open_url_handler_;
    std::optional<int> exit_code_;
};

}  // namespace shell::detail
