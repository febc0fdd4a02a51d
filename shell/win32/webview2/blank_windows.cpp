// Windows without an address that a page may address later (see below).
#include "view_core.h"

#include <map>

namespace shell::win32::webview2 {

// Blank windows. A web app often opens a window without an address at the user's click
// (`w = window.open('')`) and gives it its address once its server has answered
// (`w.location = url`); a request the engine answers with no window leaves the page a window
// object that never loads. So a page that the window lets have one (at the user's gesture) gets
// a web view of the same environment, never shown and never navigated before it is handed over
// (as the SDK asks of NewWindow): its first navigation to an address is the page's request for a
// window of that address, which goes to the window, never into the blank view; then it ends.

namespace {

// The lifetime timers of blank windows, by id: a thread timer knows no object.
std::map<UINT_PTR, std::function<void()>>& blank_timers() {
    static auto* timers = new std::map<UINT_PTR, std::function<void()>>();
    return *timers;
}

void CALLBACK blank_timer_fired(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto& timers = blank_timers();
    auto found = timers.find(id);
    if (found == timers.end()) return;
    auto fire = std::move(found->second);
    timers.erase(found);
    fire();
}

bool is_blank_address(const std::string& address) { return address.empty() || address == "about:blank"; }

}  // namespace

bool ViewCore::offer_blank_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (!is_blank_address(string_property(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri))) return false;
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    // Refused: a window that loads nothing (Handled, no NewWindow).
    if (!events_.blank_window_requested || !environment_ || !events_.blank_window_requested(user != FALSE)) return true;
    auto blank = std::make_shared<Blank>();
    blank->request = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(args);
    if (FAILED(args->GetDeferral(blank->deferral.put()))) blank->deferral.reset();
    blanks_.push_back(blank);
    std::weak_ptr<ViewCore> weak = weak_from_this();
    std::weak_ptr<Blank> weak_blank = blank;
    auto done = WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)(
        [weak, weak_blank](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            auto self = weak.lock();
            auto blank = weak_blank.lock();
            if (!self || !blank || blank->ended || FAILED(result) || !controller) {
                if (controller) controller->Close();
                if (self && blank) self->end_blank_window(blank);
                return S_OK;
            }
            self->blank_window_made(blank, controller);
            return S_OK;
        });
    // A message-only parent: the view is never shown, and takes nothing of the window.
    if (FAILED(environment_->CreateCoreWebView2Controller(HWND_MESSAGE, done.get()))) end_blank_window(blank);
    return true;
}

void ViewCore::blank_window_made(const std::shared_ptr<Blank>& blank, ICoreWebView2Controller* controller) {
    blank->controller = ComPtr<ICoreWebView2Controller>::retain(controller);
    if (FAILED(controller->get_CoreWebView2(blank->webview.put())) || !blank->webview) {
        end_blank_window(blank);
        return;
    }
    controller->put_IsVisible(FALSE);
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(blank->webview->get_Settings(settings.put())) && settings) {
        // Its dialogs are answered at once (nobody would see them); it has no commands.
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        settings->put_IsWebMessageEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
    }
    std::weak_ptr<ViewCore> weak = weak_from_this();
    std::weak_ptr<Blank> weak_blank = blank;
    auto later_end = [weak, weak_blank] {
        // Not from inside one of its own handlers.
        main_thread_poster().post([weak, weak_blank] {
            auto self = weak.lock();
            auto blank = weak_blank.lock();
            if (self && blank) self->end_blank_window(blank);
        });
    };
    auto keep = [&](auto add, auto remove, const auto& handler) {
        subscribe_to(blank->subscriptions, blank->webview, add, remove, handler);
    };
    keep(&ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
         WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)(
             [weak, weak_blank, later_end](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                 const std::string address = string_property(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
                 if (is_blank_address(address)) return S_OK;  // the empty document it starts with
                 args->put_Cancel(TRUE);
                 auto self = weak.lock();
                 auto blank = weak_blank.lock();
                 if (!self || !blank || blank->ended) return S_OK;
                 blank->ended = true;  // one address only
                 later_end();
                 auto target = url::Url::parse(address);
                 if (target && self->events_.blank_window_navigated) self->events_.blank_window_navigated(*target);
                 return S_OK;
             }));
    keep(&ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
         WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler)(
             [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                 args->put_Handled(TRUE);  // no windows of its own
                 return S_OK;
             }));
    keep(&ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
         WEBVIEW2_HANDLER(ICoreWebView2PermissionRequestedEventHandler)(
             [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                 args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                 return S_OK;
             }));
    keep(&ICoreWebView2::add_WindowCloseRequested, &ICoreWebView2::remove_WindowCloseRequested,
         WEBVIEW2_HANDLER(ICoreWebView2WindowCloseRequestedEventHandler)(
             [later_end](ICoreWebView2*, IUnknown*) -> HRESULT {
                 later_end();
                 return S_OK;
             }));
    const HRESULT handed = blank->request->put_NewWindow(blank->webview.get());
    blank->request.reset();
    if (blank->deferral) blank->deferral->Complete();
    blank->deferral.reset();
    if (FAILED(handed)) {
        end_blank_window(blank);
        return;
    }
    blank->timer = SetTimer(nullptr, 0, static_cast<UINT>(blank_window_lifetime.count()), blank_timer_fired);
    if (blank->timer) blank_timers()[blank->timer] = later_end;
}

void ViewCore::end_blank_window(const std::shared_ptr<Blank>& blank) {
    auto held = blank;  // the caller's may be the entry erased below
    held->ended = true;
    if (held->timer) {
        KillTimer(nullptr, held->timer);
        blank_timers().erase(held->timer);
        held->timer = 0;
    }
    held->subscriptions.clear();
    // A request still waiting for its view gets none: a window that loads nothing.
    if (held->deferral) held->deferral->Complete();
    held->deferral.reset();
    held->request.reset();
    if (held->controller) held->controller->Close();
    held->controller.reset();
    held->webview.reset();
    std::erase(blanks_, held);
}

void ViewCore::end_blank_windows() {
    for (auto blanks = std::exchange(blanks_, {}); auto& blank : blanks) end_blank_window(blank);
}

}  // namespace shell::win32::webview2
