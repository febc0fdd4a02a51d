#include "standin_engine.h"

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include <shell/assets.h>
#include <shell/detail/ipc.h>
#include <shell/os/wide_text.h>

namespace tovenmark::testing {

namespace {

using shell::win32::WebEngine;
using shell::win32::WebView;
using shell::win32::WebViewEvents;
using shell::win32::WebViewSetup;
using Json = nlohmann::json;

constexpr UINT run_tasks = WM_APP + 7;

class StandinEngine;

class StandinView final : public WebView {
public:
    StandinView(StandinEngine& engine, WebViewEvents events) : engine_(engine), events_(std::move(events)) {}
    ~StandinView() override;

    void set_bounds(const RECT& bounds) override;
    void set_visible(bool visible) override { visible_ = visible; }
    void focus() override {}
    void navigate(const shell::url::Url& target) override;
    void stop() override;
    std::optional<shell::url::Url> current_url() const override {
        if (pending_) return pending_;
        return current_;
    }
    void execute_script(const std::string& script) override;
    void reload() override;
    void reload_bypassing_cache() override { log_action("reload_bypassing_cache"); }
    void go_back() override { log_action("back"); }
    void go_forward() override { log_action("forward"); }
    void set_zoom(double level) override {
        zoom_ = level;
        engine_log({{"event", "zoom"}, {"level", level}});
    }
    double zoom() const override { return zoom_; }
    void print() override { log_action("print"); }
    void find() override { log_action("find"); }
    void ask_to_leave(std::function<void()> may_leave) override;

    void become_ready();
    void fail_creation();
    void act(const Json& request);

private:
    void load(const shell::url::Url& target);
    void download(const Json& request);
    void press_key(const Json& request);
    void log_action(const char* name);
    void engine_log(const Json& line);
    double zoom_ = 1.0;

    StandinEngine& engine_;
    WebViewEvents events_;
    RECT bounds_{};
    bool visible_ = false;
    bool ready_ = false;
    std::optional<shell::url::Url> waiting_;  // a navigate() before the view was ready
    std::optional<shell::url::Url> pending_;  // a load under way

    std::optional<shell::url::Url> current_;
    bool blank_given_ = false;  // the page has a blank window
    bool leave_question_ = false;  // the page asks before it is left (its beforeunload handler)
};

class StandinEngine final : public WebEngine {
public:
    StandinEngine(std::filesystem::path data_folder, StandinLoads loads)
        : data_folder_(std::move(data_folder)), loads_(loads) {
        if (const char* path = std::getenv("TOVENMARK_STANDIN_LOG"); path && *path) log_.open(path, std::ios::app);
        const std::wstring name = standin_control_class(GetCurrentProcessId());
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &StandinEngine::control_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = name.c_str();
        RegisterClassExW(&window_class);
        control_ = CreateWindowExW(0, name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), this);
        write({{"event", "engine"}, {"data_folder", shell::detail::from_wide(data_folder_.native())}});
    }
    ~StandinEngine() override {
        if (control_) {
            SetWindowLongPtrW(control_, GWLP_USERDATA, 0);
            DestroyWindow(control_);
        }
    }

    std::unique_ptr<WebView> create(const WebViewSetup& setup, WebViewEvents events) override {
        auto view = std::make_unique<StandinView>(*this, std::move(events));
        views_.push_back(view.get());
        Json scripts = Json::array();
        for (const std::string& script : setup.document_scripts) scripts.push_back(script);
        write({{"event", "created"}, {"scripts", scripts}});
        // Like the real engine, the view is ready later, from the message loop.
        const char* fail = std::getenv("TOVENMARK_STANDIN_FAIL");
        const bool fails = fail && std::string_view(fail) == "create";
        later([view = view.get(), this, fails] {
            if (std::find(views_.begin(), views_.end(), view) == views_.end()) return;
            if (fails) {
                view->fail_creation();
            } else {
                view->become_ready();
            }
        });
        return view;
    }
    std::string command_script() const override { return shell::detail::shell_page_script(shell::detail::ipc_endpoint); }
    std::string key_script() const override { return "/* the stand-in's pages report their keys through the test */"; }

    void forget(StandinView* view) { std::erase(views_, view); }
    StandinLoads loads() const { return loads_; }
    void write(const Json& line) {
        if (!log_) return;
        log_ << line.dump() << '\n';
        log_.flush();
    }
    // Runs the task from the message loop, after what runs now.
    void later(std::function<void()> task) {
        tasks_.push_back(std::move(task));
        PostMessageW(control_, run_tasks, 0, 0);
    }
    bool alive(StandinView* view) const { return std::find(views_.begin(), views_.end(), view) != views_.end(); }

private:
    static LRESULT CALLBACK control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<StandinEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!self) return DefWindowProcW(window, message, wparam, lparam);
        if (message == run_tasks) {
            while (!self->tasks_.empty()) {
                auto task = std::move(self->tasks_.front());
                self->tasks_.pop_front();
                task();
            }
            return 0;
        }
        if (message == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (!data || data->dwData != standin_control_tag || !data->lpData) return FALSE;
            Json request = Json::parse(std::string(static_cast<const char*>(data->lpData), data->cbData), nullptr,
                                       false);
            if (!request.is_object() || self->views_.empty()) return FALSE;
            // The sender waits for this answer; the page acts from the loop, as a page would.
            StandinView* view = self->views_.front();
            self->later([self, view, request] {
                if (self->alive(view)) view->act(request);
            });
            return TRUE;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    std::filesystem::path data_folder_;
    StandinLoads loads_;
    std::ofstream log_;
    HWND control_ = nullptr;
    std::vector<StandinView*> views_;
    std::deque<std::function<void()>> tasks_;
};

StandinView::~StandinView() { engine_.forget(this); }

void StandinView::set_bounds(const RECT& bounds) {
    if (EqualRect(&bounds, &bounds_)) return;
    bounds_ = bounds;
    engine_.write({{"event", "bounds"},
                   {"left", bounds.left},
                   {"top", bounds.top},
                   {"right", bounds.right},
                   {"bottom", bounds.bottom}});
}

void StandinView::become_ready() {
    ready_ = true;
    engine_.write({{"event", "ready"}});
    if (auto target = std::move(waiting_)) {
        waiting_.reset();
        load(*target);
    }
    if (events_.created) events_.created();
}

void StandinView::navigate(const shell::url::Url& target) {
    if (!ready_) {
        waiting_ = target;  // the last one wins
        return;
    }
    engine_.later([this, target] {
        if (engine_.alive(this)) load(target);
    });
}

// The shell's own load, which its hook has allowed already: the page arrives at once.
void StandinView::load(const shell::url::Url& target) {
    engine_.write({{"event", "load"}, {"url", target.href()}});
    pending_ = target;
    if (engine_.loads() == StandinLoads::Unanswered) return;
    if (shell::is_builtin_origin(target) && events_.builtin_requested) {
        const shell::AssetResponse page = events_.builtin_requested({std::string(target.path_text())});
        engine_.write({{"event", "builtin"}, {"path", target.path_text()}, {"status", page.status}});
    }
    current_ = target;
    pending_.reset();
    if (events_.response_started) events_.response_started(target);
    if (events_.navigation_completed) events_.navigation_completed(target, true);
}

void StandinView::stop() {
    std::optional<shell::url::Url> stopped = pending_ ? pending_ : waiting_;
    pending_.reset();
    waiting_.reset();
    if (stopped) engine_.write({{"event", "stopped"}, {"url", stopped->href()}});
}

void StandinView::execute_script(const std::string& script) {
    engine_.write({{"event", "script"}, {"source", script}});
}

void StandinView::fail_creation() {
    engine_.write({{"event", "creation_failed"}});
    if (events_.creation_failed) events_.creation_failed(standin_creation_failure);
}

void StandinView::reload() {
    engine_.write({{"event", "reload"}, {"url", current_ ? current_->href() : std::string()}});
}

// As WebView2 does with a download whose path the program gave: it writes over the file at that
// path, and tells of the end from the message loop.
void StandinView::download(const Json& request) {
    shell::win32::DownloadStart start;
    start.source = request.value("url", "");
    start.suggested_name = request.value("name", "");
    auto target = events_.download_starting ? events_.download_starting(start) : std::nullopt;
    if (!target) {
        engine_.write({{"event", "download"}, {"url", start.source}, {"refused", true}});
        return;
    }
    engine_.write({{"event", "download"}, {"url", start.source}, {"file", shell::detail::from_wide(target->file.native())}});
    const std::string failure = request.value("fail", "");
    if (failure.empty()) {
        std::ofstream out(target->file, std::ios::binary | std::ios::trunc);
        out << request.value("content", "");
    }
    engine_.later([this, ended = std::move(target->ended), failure, source = start.source] {
        if (!engine_.alive(this)) return;
        if (ended) ended(failure.empty(), failure);
        engine_.write({{"event", "download_ended"}, {"url", source}, {"completed", failure.empty()}});
    });
}

// As WebView2 does with a load that runs the page's beforeunload handlers: a page with a leave
// question asks it through script_dialog, and the page may be left once it is answered OK.
void StandinView::ask_to_leave(std::function<void()> may_leave) {
    engine_.write({{"event", "leave_asked"}});
    if (!leave_question_ || !current_ || !events_.script_dialog) {
        engine_.later([this, may_leave = std::move(may_leave)] {
            if (engine_.alive(this)) may_leave();
        });
        return;
    }
    shell::win32::ScriptDialog dialog;
    dialog.kind = shell::win32::ScriptDialog::Kind::BeforeUnload;
    dialog.page = *current_;
    StandinEngine* engine = &engine_;
    events_.script_dialog(dialog, [engine, may_leave = std::move(may_leave)](bool accepted, std::string text) {
        engine->write({{"event", "dialog_closed"}, {"kind", "beforeunload"}, {"accepted", accepted}, {"text", text}});
        if (accepted) engine->later(may_leave);
    });
}

void StandinView::log_action(const char* name) { engine_.write({{"event", name}}); }
void StandinView::engine_log(const Json& line) { engine_.write(line); }

// A key of the user's: the window hears of it before the page has it, as from WebView2's
// AcceleratorKeyPressed; then the page either takes it or leaves it alone, which the shell's key
// script reports (never for a key the window took first).
void StandinView::press_key(const Json& request) {
    shell::win32::KeyPress key;
    key.code = request.value("code", "");
    key.ctrl = request.value("ctrl", false);
    key.shift = request.value("shift", false);
    key.alt = request.value("alt", false);
    const bool taken = events_.key_pressed && events_.key_pressed(key);
    engine_.write({{"event", "key"}, {"code", key.code}, {"taken_by_window", taken}});
    if (taken || request.value("page_takes", false)) return;
    if (events_.page_left_key) events_.page_left_key(key);
}

void StandinView::act(const Json& request) {
    const std::string what = request.value("do", "");
    if (what == "command") {
        shell::detail::IpcRequest call;
        call.method = "POST";
        call.command = request.value("command", "");
        call.body = request.value("body", "{}");
        call.origin = request.value("origin", std::string(shell::builtin_origin));
        const std::string command = call.command;
        events_.command(std::move(call), [this, command](shell::detail::IpcResponse response) {
            engine_.write({{"event", "reply"}, {"command", command}, {"status", response.status}, {"body", response.body}});
        });
    } else if (what == "navigate" || what == "new_window") {
        auto target = shell::url::Url::parse(request.value("url", ""));
        if (!target) return;
        const bool user = request.value("user", false);
        if (what == "new_window") {
            if (events_.new_window_requested) events_.new_window_requested(*target, user);
            engine_.write({{"event", "new_window"}, {"url", target->href()}});
            return;
        }
        const bool allowed = !events_.navigation_starting || events_.navigation_starting(*target, user, false);
        engine_.write({{"event", "page_navigation"}, {"url", target->href()}, {"allowed", allowed}});
        if (allowed) {
            current_ = *target;
            if (events_.response_started) events_.response_started(*target);
            if (events_.navigation_completed) events_.navigation_completed(*target, true);
        }
    } else if (what == "download") {
        download(request);
    } else if (what == "key") {
        press_key(request);
    } else if (what == "key_report") {
        // A page's own script that posts a report like the key script's, with no key pressed.
        shell::win32::KeyPress key;
        key.code = request.value("code", "");
        key.ctrl = request.value("ctrl", false);
        if (events_.page_left_key) events_.page_left_key(key);
    } else if (what == "unreachable") {
        if (current_ && events_.navigation_completed) events_.navigation_completed(*current_, false);
    } else if (what == "process_failed") {
        if (events_.process_failed) events_.process_failed();
    } else if (what == "unresponsive") {
        if (events_.unresponsive) events_.unresponsive();
    } else if (what == "responsive") {
        if (events_.responsive) events_.responsive();
    } else if (what == "dialog") {
        using Kind = shell::win32::ScriptDialog::Kind;
        static const std::map<std::string, Kind> kinds = {{"alert", Kind::Alert},
                                                          {"confirm", Kind::Confirm},
                                                          {"prompt", Kind::Prompt},
                                                          {"beforeunload", Kind::BeforeUnload}};
        const std::string kind = request.value("kind", "");
        auto page = shell::url::Url::parse(request.value("page", ""));
        auto found = kinds.find(kind);
        if (!page || found == kinds.end() || !events_.script_dialog) return;
        shell::win32::ScriptDialog dialog;
        dialog.kind = found->second;
        dialog.message = request.value("message", "");
        dialog.default_text = request.value("text", "");
        dialog.page = *page;
        StandinEngine* engine = &engine_;
        events_.script_dialog(dialog, [engine, kind](bool accepted, std::string text) {
            engine->write({{"event", "dialog_closed"}, {"kind", kind}, {"accepted", accepted}, {"text", text}});
        });
    } else if (what == "blank_window") {
        // window.open('') at the user's gesture or not: the window gives a blank window or none.
        blank_given_ = events_.blank_window_requested && events_.blank_window_requested(request.value("user", false));
        engine_.write({{"event", "blank_window"}, {"given", blank_given_}});
    } else if (what == "blank_navigate") {
        // The page sends its blank window to an address: the window's, once.
        auto target = shell::url::Url::parse(request.value("url", ""));
        if (!target || !std::exchange(blank_given_, false) || !events_.blank_window_navigated) return;
        events_.blank_window_navigated(*target);
    } else if (what == "leave_question") {
        leave_question_ = request.value("on", false);
    } else if (what == "fullscreen") {
        if (events_.page_fullscreen) events_.page_fullscreen(request.value("on", false));
    } else if (what == "permission") {
        using Kind = shell::PermissionRequest::Kind;
        static const std::map<std::string, Kind> kinds = {{"microphone", Kind::Microphone},
                                                          {"camera", Kind::Camera},
                                                          {"camera_and_microphone", Kind::CameraAndMicrophone},
                                                          {"location", Kind::Location},
                                                          {"pointer_lock", Kind::PointerLock}};
        const std::string kind = request.value("kind", "");
        auto page = shell::url::Url::parse(request.value("page", ""));
        auto found = kinds.find(kind);
        if (!page || found == kinds.end() || !events_.permission_requested) return;
        shell::PermissionRequest asked;
        asked.kind = found->second;
        asked.page = *page;
        // The request waits for its answer as the engine's does (on its deferral).
        StandinEngine* engine = &engine_;
        events_.permission_requested(asked, [engine, kind, page = page->href()](bool allowed) {
            engine->write({{"event", "permission"}, {"kind", kind}, {"page", page}, {"allowed", allowed}});
        });
    }
}

}  // namespace

std::wstring standin_control_class(unsigned long process_id) {
    return L"TovenmarkStandInEngine." + std::to_wstring(process_id);
}

shell::win32::FailureNotice standin_failure_notice() {
    return [](const std::string& message) {
        const char* path = std::getenv("TOVENMARK_STANDIN_LOG");
        if (!path || !*path) return;
        std::ofstream log(path, std::ios::app);
        log << Json{{"event", "failure_notice"}, {"message", message}}.dump() << '\n';
    };
}

shell::win32::WebEngineFactory standin_engine(StandinLoads loads) {
    return [loads](const std::filesystem::path& data_folder) -> shell::Result<std::unique_ptr<WebEngine>> {
        return std::make_unique<StandinEngine>(data_folder, loads);
    };
}

}  // namespace tovenmark::testing
