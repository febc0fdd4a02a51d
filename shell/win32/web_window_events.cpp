// The window's answers to its web view's events (web_view.h): the navigation hook and the
// gesture rule, downloads, keys, blank windows, permission questions, the loads' ends, a lost
// page, the page's dialogs and full screen, built-in files and commands.
#include "web_window.h"

#include <shell/assets.h>

#include "downloads.h"
#include "script_dialogs.h"
#include "web_window_parts.h"
#include "win32_backend.h"

namespace shell::win32 {

using namespace window_parts;

WebViewEvents WebWindow::events() {
    // The handlers find the window by its label when they run: each may come after the window
    // has gone (a posted answer), and none destroys the web view while the engine is inside a
    // callback (the hooks that may are run from posted tasks).
    WebViewEvents events;
    const std::string label = config_.label;
    detail::Lifeline<Win32Backend> lifeline(backend_);
    auto later = [lifeline, label](std::function<void(WebWindow&)> task) {
        (void)lifeline.post([label, task = std::move(task)](Win32Backend& backend) {
            if (WebWindow* window = backend.find_window(label)) task(*window);
        });
    };

    events.created = [] {};
    // A window without its web view would stay blank: the user is told, and the program ends.
    events.creation_failed = [lifeline](std::string message) {
        (void)lifeline.post([message = std::move(message)](Win32Backend& backend) { backend.web_engine_failed(message); });
    };
    // The engine asks about the page's loads only: the shell's own (navigate()) have passed the
    // hook already.
    events.navigation_starting = [this](const url::Url& target, bool user_initiated, bool redirect) {
        // The built-in pages are the shell's: a page may go to one only from another, and no
        // server's redirect leads to one.
        if (is_builtin_origin(target)) {
            const std::optional<url::Url> shown = web_view_->current_url();
            if (redirect || !shown || !is_builtin_origin(*shown)) return false;
        }
        // A redirect goes on with the gesture its navigation started with.
        const bool gesture = redirect ? navigation_gesture_ : spend_gesture(user_initiated);
        if (!redirect) navigation_gesture_ = gesture;
        if (!config_.on_navigation) return true;
        auto hook = config_.on_navigation;
        return backend_.run_hook(gesture, [&] { return hook(target); });
    };
    events.external_scheme_requested = [this](const url::Url& target, bool user_initiated) {
        if (!config_.on_navigation) return;
        auto hook = config_.on_navigation;
        backend_.run_hook(spend_gesture(user_initiated), [&] { return hook(target); });
    };
    events.new_window_requested = [this](const url::Url& target, bool user_initiated) {
        if (!config_.on_new_window) return;
        auto hook = config_.on_new_window;
        backend_.run_hook(spend_gesture(user_initiated), [&] {
            hook(target);
            return true;
        });
    };
    events.download_starting = [this](const DownloadStart& start) {
        return start_download(backend_, config_.label, start);
    };
    events.key_pressed = [this](const KeyPress& key) { return keys_.key_pressed(key, unresponsive_); };
    events.page_left_key = [this](const KeyPress& key) { keys_.page_left_key(key); };
    events.zoom_changed = [this](double level) { keys_.zoom_changed(level); };
    // A blank window only at the user's gesture, which its first address then goes with.
    events.blank_window_requested = [this](bool user_initiated) {
        return config_.on_new_window && spend_gesture(user_initiated);
    };
    events.blank_window_navigated = [this](const url::Url& target) {
        if (!config_.on_new_window) return;
        auto hook = config_.on_new_window;
        backend_.run_hook(true, [&] {
            hook(target);
            return true;
        });
    };
    // The hook says whether the user may be asked at all; the window asks (permission_prompt.h).
    events.permission_requested = [this, label](const PermissionRequest& request, std::function<void(bool)> settle) {
        PermissionAnswer answer = PermissionAnswer::Refuse;
        Win32Backend& backend = backend_;
        if (config_.on_permission_request) {
            auto hook = config_.on_permission_request;
            answer = hook(request);
        }
        // The hook may have ended the window.
        WebWindow* still = backend.find_window(label);
        if (answer != PermissionAnswer::AskUser || !still || !still->prompt_) {
            settle(false);
            return;
        }
        still->prompt_->ask(request, std::move(settle));
    };
    events.response_started = [this](const url::Url& address) {
        keys_.page_shown(address);
        // A new document: the questions of the one it replaces are refused.
        if (prompt_) prompt_->page_changed();
        // The page has begun to arrive: the limit is met.
        limited_load_.reset();
        KillTimer(window_, response_timer);
    };
    events.navigation_completed = [this, later](const url::Url& address, bool reached) {
        // A hand-over (navigate_within) whose page never began to arrive (a refused redirect, an
        // answer without content, a download) leaves the window nothing of the server's to show.
        const bool without_page = limited_load_.has_value();
        limited_load_.reset();
        KillTimer(window_, response_timer);
        if ((reached && !without_page) || !config_.on_load_failed) return;
        later([address](WebWindow& window) {
            auto hook = window.config_.on_load_failed;
            if (hook) hook(address);
        });
    };
    events.process_failed = [later] {
        later([](WebWindow& window) {
            window.page_fullscreen(false);  // a page that has ended has no full screen
            window.process_failed();
        });
    };
    // A page's dialog is shown from the message loop, outside the engine's handler, and the page
    // waits for it: no offer to give the page up comes while it shows.
    events.script_dialog = [lifeline, label](const ScriptDialog& dialog,
                                             std::function<void(bool, std::string)> answer) {
        (void)lifeline.post([label, dialog, answer](Win32Backend& backend) {
            WebWindow* window = backend.find_window(label);
            if (!window) {
                answer(false, {});
                return;
            }
            std::shared_ptr<int> open = window->dialogs_open_;
            ++*open;
            // The window may go while the dialog shows (the dialog goes with it).
            const ScriptDialogAnswer result = run_script_dialog(window->window_, dialog);
            --*open;
            answer(result.accepted, result.text);
        });
    };
    events.page_fullscreen = [later](bool fullscreen) {
        later([fullscreen](WebWindow& window) { window.page_fullscreen(fullscreen); });
    };
    events.unresponsive = [this] { page_unresponsive(); };
    events.responsive = [this] { page_responsive(); };
    // The window keeps the title it was made with, whatever the page calls itself.
    events.title_changed = [](std::string) {};
    events.builtin_requested = [this](const BuiltinRequest& request) {
        return serve_builtin(backend_.context().assets, request.path);
    };
    events.command = [this, lifeline, label](detail::IpcRequest request,
                                             std::function<void(detail::IpcResponse)> reply) {
        request.window_label = label;
        // The engine takes its answer on the main thread; a command that answers later does so
        // on the thread its peer answered on.
        auto answer = [lifeline, reply = std::move(reply)](detail::IpcResponse response) mutable {
            auto backend = lifeline.lock();
            if (!backend) return;
            if (backend->on_main_thread()) {
                reply(std::move(response));
                return;
            }
            (void)lifeline.post([reply, response = std::move(response)](Win32Backend&) mutable {
                reply(std::move(response));
            });
        };
        AppHandle app = backend_.handle();
        backend_.router().handle(app, request, std::move(answer));
    };
    return events;
}

}  // namespace shell::win32
