// The shell's own loads and the page's top-level navigations: which start goes to the window's
// hook, what the window hears of a load's response and end, the page's requests for new windows
// and for other programs' schemes.
#include "view_core.h"

#include <algorithm>

namespace shell::win32::webview2 {

namespace {

// The load that asks the page whether it may be left. The engine runs the page's beforeunload
// handlers, and shows their question, before such a load starts (NavigationStarting comes only
// once the page has let it go); it is cancelled as it starts, so that the page stays.
constexpr wchar_t leave_question_load[] = L"about:blank";

}  // namespace

void ViewCore::navigate(const url::Url& target) {
    if (closed_) return;
    if (browser_lost_) {
        make_again(target);
        return;
    }
    if (!ready_) {
        waiting_ = target;
        return;
    }
    send_navigation(target);
}

void ViewCore::stop() {
    waiting_.reset();
    // Its end, whatever the engine makes of it, is no event.
    navigation_.reset();
    sent_.reset();
    if (has_page()) webview_->Stop();
}

void ViewCore::ask_to_leave(std::function<void()> may_leave) {
    if (!has_page()) {
        engine_->post(std::move(may_leave));  // no page to ask
        return;
    }
    may_leave_ = std::move(may_leave);
    if (FAILED(webview_->Navigate(leave_question_load))) leave_answered(true);
}

void ViewCore::leave_answered(bool may_leave) {
    auto told = std::exchange(may_leave_, nullptr);
    if (may_leave && told) engine_->post(std::move(told));
}

void ViewCore::send_navigation(const url::Url& target) {
    // A load of the shell's own replaces the question whether the page may be left.
    may_leave_ = nullptr;
    // Only the latest few are kept: a load that never starts (replaced at once) is forgotten.
    constexpr std::size_t kept = 8;
    own_loads_.push_back(target.href());
    if (own_loads_.size() > kept) own_loads_.pop_front();
    sent_ = target;
    if (FAILED(webview_->Navigate(to_wide(target.href()).c_str()))) {
        own_loads_.pop_back();
        sent_.reset();
    }
}

std::optional<url::Url> ViewCore::current_url() const {
    if (waiting_) return waiting_;
    if (sent_) return sent_;
    return top_level_address();
}

void ViewCore::subscribe_navigation() {
    // Every handler below runs only while this view is alive: its subscription ends in close().
    ViewCore* self = this;

    subscribe(webview_, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
              WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                      const std::string uri = string_property(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
                      if (self->may_leave_ && to_wide(uri) == leave_question_load) {
                          // The page's beforeunload handlers let it go: it stays, and may be left.
                          args->put_Cancel(TRUE);
                          self->leave_answered(true);
                          return S_OK;
                      }
                      auto target = url::Url::parse(uri);
                      if (!target) {
                          args->put_Cancel(TRUE);
                          return S_OK;
                      }
                      BOOL user = FALSE, redirect = FALSE;
                      UINT64 id = 0;
                      args->get_IsUserInitiated(&user);
                      args->get_IsRedirected(&redirect);
                      args->get_NavigationId(&id);
                      bool allowed = true;
                      auto own = std::ranges::find(self->own_loads_, target->href());
                      if (!redirect && own != self->own_loads_.end()) {
                          self->own_loads_.erase(self->own_loads_.begin(), own + 1);
                      } else if (self->events_.navigation_starting) {
                          allowed = self->events_.navigation_starting(*target, user != FALSE, redirect != FALSE);
                      }
                      if (!allowed) {
                          args->put_Cancel(TRUE);
                          return S_OK;
                      }
                      self->sent_.reset();
                      if (redirect && self->navigation_ && self->navigation_->id == id) {
                          self->navigation_->address = *target;
                      } else {
                          self->navigation_ = Navigation{id, *target, false};
                      }
                      return S_OK;
                  }));

    // The address shown changed (a load started, or the page moved within its document).
    subscribe(webview_, &ICoreWebView2::add_SourceChanged, &ICoreWebView2::remove_SourceChanged,
              WEBVIEW2_HANDLER(ICoreWebView2SourceChangedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) -> HRESULT {
                      self->sent_.reset();
                      return S_OK;
                  }));

    subscribe(webview_, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
              WEBVIEW2_HANDLER(ICoreWebView2ContentLoadingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) -> HRESULT {
                      // A new top-level document: answers for the one before it are dropped,
                      // and so is a question whether that one may be left.
                      ++self->document_;
                      self->leave_answered(false);
                      BOOL error_page = FALSE;
                      args->get_IsErrorPage(&error_page);
                      if (error_page) return S_OK;
                      UINT64 id = 0;
                      args->get_NavigationId(&id);
                      std::optional<url::Url> address;
                      if (self->navigation_ && self->navigation_->id == id) {
                          self->navigation_->response_arrived = true;
                          address = self->navigation_->address;
                      } else {
                          address = self->top_level_address();
                      }
                      if (address && self->events_.response_started) self->events_.response_started(*address);
                      return S_OK;
                  }));

    subscribe(webview_, &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
              WEBVIEW2_HANDLER(ICoreWebView2NavigationCompletedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                      BOOL success = FALSE;
                      COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                      UINT64 id = 0;
                      args->get_IsSuccess(&success);
                      args->get_WebErrorStatus(&status);
                      args->get_NavigationId(&id);
                      // Only the load under way is the window's: one it replaced, or one the
                      // hook refused, ends without a word.
                      if (!self->navigation_ || self->navigation_->id != id) return S_OK;
                      const url::Url address = self->navigation_->address;
                      bool response_arrived = self->navigation_->response_arrived;
                      self->navigation_.reset();
                      ComPtr<ICoreWebView2NavigationCompletedEventArgs> completed =
                          ComPtr<ICoreWebView2NavigationCompletedEventArgs>::retain(args);
                      if (auto with_status = completed.query<ICoreWebView2NavigationCompletedEventArgs2>(
                              IID_ICoreWebView2NavigationCompletedEventArgs2)) {
                          int http_status = 0;
                          if (SUCCEEDED(with_status->get_HttpStatusCode(&http_status)) && http_status > 0) {
                              response_arrived = true;
                          }
                      }
                      const auto outcome = load_outcome(success != FALSE, status, response_arrived);
                      if (outcome == LoadOutcome::Cancelled) return S_OK;
                      if (self->events_.navigation_completed) {
                          self->events_.navigation_completed(address, outcome == LoadOutcome::Reached);
                      }
                      return S_OK;
                  }));

    // A download ends its navigation as an aborted connection, and the engine may say so before
    // it says that the download started: the response that arrived tells the two apart.
    if (auto with_responses = webview_.query<ICoreWebView2_2>(IID_ICoreWebView2_2)) {
        subscribe(with_responses, &ICoreWebView2_2::add_WebResourceResponseReceived,
                  &ICoreWebView2_2::remove_WebResourceResponseReceived,
                  WEBVIEW2_HANDLER(ICoreWebView2WebResourceResponseReceivedEventHandler)(
                      [self](ICoreWebView2*, ICoreWebView2WebResourceResponseReceivedEventArgs* args) -> HRESULT {
                          if (!self->navigation_) return S_OK;
                          ComPtr<ICoreWebView2WebResourceRequest> request;
                          if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
                          auto address = url::Url::parse(string_property(request.get(), &ICoreWebView2WebResourceRequest::get_Uri));
                          if (address && *address == self->navigation_->address) self->navigation_->response_arrived = true;
                          return S_OK;
                      }));
    }

    subscribe(webview_, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
              WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                      // Never a second window: the window decides what becomes of the address.
                      args->put_Handled(TRUE);
                      if (self->offer_blank_window(args)) return S_OK;
                      BOOL user = FALSE;
                      args->get_IsUserInitiated(&user);
                      auto target = url::Url::parse(string_property(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri));
                      if (target && self->events_.new_window_requested) {
                          self->events_.new_window_requested(*target, user != FALSE);
                      }
                      return S_OK;
                  }));

    // The engine's own dialog about another program never shows: the window's policy decides.
    if (auto webview18 = webview_.query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
        subscribe(webview18, &ICoreWebView2_18::add_LaunchingExternalUriScheme,
                  &ICoreWebView2_18::remove_LaunchingExternalUriScheme,
                  WEBVIEW2_HANDLER(ICoreWebView2LaunchingExternalUriSchemeEventHandler)(
                      [self](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) -> HRESULT {
                          args->put_Cancel(TRUE);
                          BOOL user = FALSE;
                          args->get_IsUserInitiated(&user);
                          auto target = url::Url::parse(
                              string_property(args, &ICoreWebView2LaunchingExternalUriSchemeEventArgs::get_Uri));
                          if (target && self->events_.external_scheme_requested) {
                              self->events_.external_scheme_requested(*target, user != FALSE);
                          }
                          return S_OK;
                      }));
    }
}

}  // namespace shell::win32::webview2
