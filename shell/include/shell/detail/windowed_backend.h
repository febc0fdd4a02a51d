// What a backend does with its windows whatever its platform: the router of their pages'
// commands, the map of them by label, the checks before a window is made and the order in which
// its first page is asked for and it shows, and the main thread's halves of the requests that
// look a window up and ask it.
//
// Window is the platform's window; it provides
//   apply(WindowOp), current_url() -> Result<url::Url>, load(const url::Url&),
//   ask_navigation_hook(const url::Url&) -> bool (the hook may close the window),
//   limit_first_response(const url::Url&, std::chrono::milliseconds),
//   restore_state(const WindowRecord&, std::uint32_t flags), state() -> const WindowRecord&,
//   capture_state() and settle_state().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <shell/detail/backend_base.h>
#include <shell/detail/ipc.h>
#include <shell/detail/window_map.h>

namespace shell::detail {

template <class Window>
class WindowedBackend : public BackendBase {
public:
    WindowedBackend(BuildOptions options, Context context, CommandRouter router)
        : BackendBase(std::move(options), std::move(context)), router_(std::move(router)) {}

    // Makes the backend B, whose constructor takes the options, the context, the router of the
    // pages' commands and then the platform's own arguments; fails when the permission documents
    // are broken.
    template <class B, class... Platform>
    static Result<std::shared_ptr<Backend>> make(BuildOptions options, Context context, Platform&&... platform) {
        auto router = CommandRouter::create(context.permissions, options.command_handler, options.deferred_commands);
        if (!router) return std::unexpected(router.error());
        return std::make_shared<B>(std::move(options), std::move(context), std::move(*router),
                                   std::forward<Platform>(platform)...);
    }

    // The router of the commands that the windows' pages call (any thread).
    CommandRouter& router() { return router_; }

    // Any thread.
    bool has_window(std::string_view label) override { return windows_.has(label); }

    // Main thread.
    Window* find_window(std::string_view label) { return windows_.find(label); }
    bool has_windows() const { return !windows_.empty(); }

    Result<void> window_op_now(std::string_view label, WindowOp op) override {
        Window* entry = find_window(label);
        if (!entry) return std::unexpected(no_window_error(label));
        entry->apply(op);
        return {};
    }

    Result<void> navigate_now(std::string_view label, const url::Url& target) override {
        Window* entry = find_window(label);
        if (!entry) return std::unexpected(no_window_error(label));
        // The hook is asked here, once; the web view's own decision knows this load as the
        // shell's.
        if (!entry->ask_navigation_hook(target)) return {};
        entry = find_window(label);  // the hook may have closed it
        if (!entry) return std::unexpected(no_window_error(label));
        entry->load(target);
        return {};
    }

    Result<void> navigate_within_now(std::string_view label, const url::Url& target,
                                     std::chrono::milliseconds response_limit) override {
        auto navigated = navigate_now(label, target);
        if (Window* window = find_window(label); navigated && window) {
            window->limit_first_response(target, response_limit);
        }
        return navigated;
    }

    Result<url::Url> current_url_now(std::string_view label) override {
        Window* entry = find_window(label);
        if (!entry) return std::unexpected(no_window_error(label));
        return entry->current_url();
    }

    void apply_window_state(std::string_view label, const WindowRecord& record, std::uint32_t flags) override {
        if (Window* window = find_window(label)) window->restore_state(record, flags);
    }

    void window_states(bool settle,
                       const std::function<void(const std::string&, const WindowRecord&)>& take) override {
        if (settle) {
            for (auto& [label, entry] : windows_) entry->settle_state();
        }
        for (auto& [label, entry] : windows_) take(label, entry->state());
    }

    // The user asked to close the window: the program hears of it and may keep the window. When
    // it doesn't, the window's geometry as it is now goes into the record and the answer is true,
    // for the backend to destroy the window (in its own time: the platform may be inside the
    // window's own handling).
    bool close_requested(const std::string& label) {
        auto prevented = std::make_shared<bool>(false);
        send_run_event(RunEvent(RunEvent::Kind::CloseRequested, label, 0, prevented));
        if (*prevented) return false;
        if (Window* still = find_window(label); still && keeps_window_state()) {
            still->settle_state();
            write_window_state_record();
        }
        return true;
    }

protected:
    // A window of this configuration may be made: its label is new and its first page is a
    // built-in one. The first page's address.
    Result<url::Url> first_page_of_new_window(const WindowConfig& config) {
        if (config.label.empty()) return std::unexpected("a window needs a label");
        if (windows_.contains(config.label)) {
            return std::unexpected("a window labelled \"" + config.label + "\" already exists");
        }
        return builtin_url(config.url.empty() ? std::string_view("index.html") : config.url);
    }

    // The end of making a window, once it is in the map with its recorded state: the first page
    // passes the navigation hook like every other load and is asked for before the window shows,
    // so that the web engine starts up meanwhile; then the window shows. Windows are shown when
    // they are made (a recorded visibility could only ask for that too).
    Result<void> open_first_page(const std::string& label, const url::Url& first_page) {
        if (auto navigated = navigate_now(label, first_page); !navigated) return navigated;
        Window* shown = find_window(label);
        if (!shown) return {};  // the hook closed it
        shown->apply(WindowOp::Show);
        shown->capture_state();
        return {};
    }

    WindowMap<Window> windows_;

private:
    CommandRouter router_;
};

}  // namespace shell::detail
