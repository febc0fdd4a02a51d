// Making a web view and closing it: its environment and controller (retried once, as the SDK
// asks), its settings and document scripts, its place in its window, and the calls of the window
// that act on the page as it is.
#include "view_core.h"

#include <commctrl.h>

#include "webview2.h"
#include "webview2_page_keys_script.h"
#include "webview2_page_script.h"

namespace shell::win32::webview2 {

void ViewCore::fail(const std::string& message) {
    engine_->post([weak = weak_from_this(), message] {
        auto self = weak.lock();
        if (self && !self->closed_ && self->events_.creation_failed) self->events_.creation_failed(message);
    });
}

void ViewCore::start() {
    engine_->request_environment(shared_from_this());
}

void ViewCore::environment_ready(const ComPtr<ICoreWebView2Environment>& environment) {
    if (closed_) return;
    environment_ = environment;
    std::weak_ptr<ViewCore> weak = weak_from_this();
    auto done = WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)(
        [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            if (auto self = weak.lock()) {
                self->controller_created(result, controller);
            } else if (controller) {
                controller->Close();  // its web view went away while it was being made
            }
            return S_OK;
        });
    const HRESULT result = environment_->CreateCoreWebView2Controller(setup_.parent, done.get());
    if (FAILED(result)) fail("The web view could not be made: " + failure_text(result));
}

void ViewCore::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (closed_) {
        if (controller) controller->Close();
        return;
    }
    if (FAILED(result) || !controller) {
        // The engine's documentation asks for another attempt, from a new environment, unless
        // the failure is ERROR_INVALID_STATE (the data folder is in use with other settings).
        if (result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && !std::exchange(controller_retried_, true)) {
            engine_->environment_lost(environment_.get());
            environment_.reset();
            start();
            return;
        }
        fail("The web view could not be made: " + failure_text(FAILED(result) ? result : E_FAIL));
        return;
    }
    controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
    if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) {
        controller_->Close();
        controller_.reset();
        fail("The web view could not be made: it has no page view");
        return;
    }
    // An older runtime lets the requests of a frame of another origin to the program's two hosts
    // go to the network (its request filter sees the top document's only): it is refused, as a
    // missing runtime is.
    if (!webview_.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
        std::string version;
        if (environment_) version = string_property(environment_.get(), &ICoreWebView2Environment::get_BrowserVersionString);
        controller_->Close();
        controller_.reset();
        webview_.reset();
        fail(outdated_runtime_message(version));
        return;
    }
    browser_lost_ = false;
    configure();
}

void ViewCore::configure() {
    if (bounds_) {
        controller_->put_Bounds(*bounds_);
    } else if (setup_.parent) {
        RECT client{};
        GetClientRect(setup_.parent, &client);
        controller_->put_Bounds(client);
    }
    controller_->put_IsVisible(visible_ ? TRUE : FALSE);
    watch_parent(true);

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
        settings->put_AreDefaultContextMenusEnabled(TRUE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsZoomControlEnabled(TRUE);
        // The window shows a page's dialogs itself, so that it knows that the page waits for
        // its user then (ScriptDialogOpening comes only without the engine's own).
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        settings->put_IsScriptEnabled(TRUE);
        // The commands' channel: the engine names the document that sent each message.
        settings->put_IsWebMessageEnabled(TRUE);
#ifdef NDEBUG
        settings->put_AreDevToolsEnabled(FALSE);
#else
        settings->put_AreDevToolsEnabled(TRUE);
#endif
        // The browser's keys (find, print, zoom, reload) are the window's, which acts on them
        // once the page has left them alone; the engine's own would act before the page.
        if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
            keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        }
    }

    if (const HRESULT filtered = add_request_filters(); FAILED(filtered)) {
        fail("The web view could not keep its requests to the program from the network: " + failure_text(filtered));
        return;
    }
    subscribe_events();

    // Loads wait until every document script is in place, so that the first document has them.
    scripts_pending_ = setup_.document_scripts.size();
    if (scripts_pending_ == 0) {
        become_ready();
        return;
    }
    std::weak_ptr<ViewCore> weak = weak_from_this();
    for (const std::string& script : setup_.document_scripts) {
        auto done = WEBVIEW2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)(
            [weak](HRESULT result, LPCWSTR) -> HRESULT {
                if (auto self = weak.lock()) self->script_added(result);
                return S_OK;
            });
        // The command and key scripts go to every frame, as on the other desktops: a frame's
        // commands are checked against its own origin, and a key typed into a frame is the
        // page's as much as one typed into the top document. Every other script is the top
        // frame's.
        const bool everywhere = script == page_script_source() || script == page_keys_script_source();
        const HRESULT result = webview_->AddScriptToExecuteOnDocumentCreated(
            to_wide(everywhere ? script : top_frame_only(script)).c_str(), done.get());
        if (FAILED(result)) {
            script_added(result);
            return;
        }
    }
}

void ViewCore::script_added(HRESULT result) {
    if (closed_ || scripts_pending_ == 0) return;
    if (FAILED(result)) {
        // A page without the shell's scripts would run without its command channel.
        scripts_pending_ = 0;
        fail("The web view could not take the program's page scripts: " + failure_text(result));
        return;
    }
    if (--scripts_pending_ == 0) become_ready();
}

void ViewCore::become_ready() {
    ready_ = true;
    if (focus_wanted_) {
        focus_wanted_ = false;
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    if (auto target = std::exchange(waiting_, std::nullopt)) send_navigation(*target);
    if (!created_reported_) {
        created_reported_ = true;
        if (events_.created) events_.created();
    }
}

void ViewCore::set_bounds(const RECT& bounds) {
    bounds_ = bounds;
    if (controller_) controller_->put_Bounds(bounds);
}

void ViewCore::set_visible(bool visible) {
    visible_ = visible;
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void ViewCore::focus() {
    if (controller_ && ready_) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    } else {
        focus_wanted_ = true;
    }
}

void ViewCore::execute_script(const std::string& script) {
    if (!has_page()) return;
    // What the script answers is of no interest; WebView2 wants a handler all the same.
    webview_->ExecuteScript(to_wide(script).c_str(),
                            WEBVIEW2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler)(nullptr).get());
}

void ViewCore::reload() {
    if (has_page()) webview_->Reload();
}

void ViewCore::reload_bypassing_cache() {
    if (!has_page()) return;
    // The engine's own reload takes from the cache; its protocol for developer tools has the
    // other, also where the tools themselves are off.
    webview_->CallDevToolsProtocolMethod(
        L"Page.reload", L"{\"ignoreCache\":true}",
        WEBVIEW2_HANDLER(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler)(nullptr).get());
}

void ViewCore::go_back() {
    if (has_page()) webview_->GoBack();
}

void ViewCore::go_forward() {
    if (has_page()) webview_->GoForward();
}


void ViewCore::make_again(const url::Url& target) {
    browser_lost_ = false;
    ready_ = false;
    frames_.clear();
    subscriptions_.clear();
    if (controller_) controller_->Close();
    controller_.reset();
    webview_.reset();
    engine_->environment_lost(environment_.get());
    environment_.reset();
    own_loads_.clear();
    navigation_.reset();
    sent_.reset();
    may_leave_ = nullptr;
    pinging_ = false;
    waiting_ = target;
    start();
}

void ViewCore::close() {
    watch_parent(false);
    frames_.clear();
    end_blank_windows();
    end_downloads();
    subscriptions_.clear();
    if (controller_) controller_->Close();
    controller_.reset();
    webview_.reset();
    environment_.reset();
    events_ = {};
    closed_ = true;
}

// The engine draws its pop-ups (a list of choices, a menu) where it believes the window is: it
// is told whenever the window moves.
LRESULT CALLBACK ViewCore::parent_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                          DWORD_PTR data) {
    auto* self = reinterpret_cast<ViewCore*>(data);
    if ((message == WM_MOVE || message == WM_MOVING) && self->controller_) {
        self->controller_->NotifyParentWindowPositionChanged();
    } else if (message == WM_NCDESTROY) {
        self->watch_parent(false);
    }
    return DefSubclassProc(window, message, wparam, lparam);
}

void ViewCore::watch_parent(bool watch) {
    if (watch == watching_parent_ || !setup_.parent) return;
    const auto id = reinterpret_cast<UINT_PTR>(this);
    if (watch) {
        watching_parent_ = SetWindowSubclass(setup_.parent, parent_message, id, reinterpret_cast<DWORD_PTR>(this));
    } else {
        RemoveWindowSubclass(setup_.parent, parent_message, id);
        watching_parent_ = false;
    }
}

void ViewCore::subscribe_events() {
    subscribe_navigation();
    subscribe_frames();
    subscribe_web_resources();
    subscribe_message_channel();
    subscribe_keys();
    subscribe_downloads();
    subscribe_script_dialogs();
    subscribe_permissions();
    subscribe_process_failures();
    subscribe_page_state();
}

// What the page shows of itself: its own full screen and its title.
void ViewCore::subscribe_page_state() {
    // Every handler below runs only while this view is alive: its subscription ends in close().
    ViewCore* self = this;

    subscribe(webview_, &ICoreWebView2::add_ContainsFullScreenElementChanged,
              &ICoreWebView2::remove_ContainsFullScreenElementChanged,
              WEBVIEW2_HANDLER(ICoreWebView2ContainsFullScreenElementChangedEventHandler)(
                  [self](ICoreWebView2* sender, IUnknown*) -> HRESULT {
                      BOOL fullscreen = FALSE;
                      if (FAILED(sender->get_ContainsFullScreenElement(&fullscreen))) return S_OK;
                      if (self->events_.page_fullscreen) self->events_.page_fullscreen(fullscreen != FALSE);
                      return S_OK;
                  }));

    subscribe(webview_, &ICoreWebView2::add_DocumentTitleChanged, &ICoreWebView2::remove_DocumentTitleChanged,
              WEBVIEW2_HANDLER(ICoreWebView2DocumentTitleChangedEventHandler)(
                  [self](ICoreWebView2* sender, IUnknown*) -> HRESULT {
                      if (self->events_.title_changed) {
                          self->events_.title_changed(string_property(sender, &ICoreWebView2::get_DocumentTitle));
                      }
                      return S_OK;
                  }));
}

void ViewCore::print() {
    if (!webview_ || !ready_ || browser_lost_) return;
    if (auto printing = webview_.query<ICoreWebView2_16>(IID_ICoreWebView2_16)) {
        printing->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER);
    } else {
        // A runtime without the print dialog's call: the page's own print.
        execute_script("window.print()");
    }
}

void ViewCore::find() {
    if (!webview_ || !ready_ || browser_lost_ || !environment_) return;
    auto with_find = webview_.query<ICoreWebView2_28>(IID_ICoreWebView2_28);
    auto options_maker = environment_.query<ICoreWebView2Environment15>(IID_ICoreWebView2Environment15);
    if (!with_find || !options_maker) return;  // a runtime without a find bar
    ComPtr<ICoreWebView2Find> finder;
    ComPtr<ICoreWebView2FindOptions> options;
    if (FAILED(with_find->get_Find(finder.put())) || !finder ||
        FAILED(options_maker->CreateFindOptions(options.put())) || !options) {
        return;
    }
    // The engine's own bar, where the user types what to find.
    options->put_SuppressDefaultFindDialog(FALSE);
    options->put_FindTerm(L"");
    finder->Start(options.get(), WEBVIEW2_HANDLER(ICoreWebView2FindStartCompletedHandler)(nullptr).get());
}

}  // namespace shell::win32::webview2
