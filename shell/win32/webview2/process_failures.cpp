// A page's process that ends (the page is lost, or the browser with it: the view is made again on
// the next load) or stops answering for a while (no lost page: the window hears of each report
// and of the page answering again).
#include "view_core.h"

namespace shell::win32::webview2 {

void ViewCore::subscribe_process_failures() {
    // Every handler below runs only while this view is alive: its subscription ends in close().
    ViewCore* self = this;

    subscribe(webview_, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
              WEBVIEW2_HANDLER(ICoreWebView2ProcessFailedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                      COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
                      args->get_ProcessFailedKind(&kind);
                      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                          self->page_unresponsive();
                          return S_OK;
                      }
                      if (!page_process_lost(kind)) return S_OK;
                      // The web view is made again on the next navigate(), outside this handler.
                      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) self->browser_lost_ = true;
                      self->navigation_.reset();
                      if (self->events_.process_failed) self->events_.process_failed();
                      return S_OK;
                  }));
}

void ViewCore::page_unresponsive() {
    if (events_.unresponsive) events_.unresponsive();
    // The engine says nothing when the page answers again: a script it runs once the page is
    // free says so.
    if (pinging_ || !webview_) return;
    pinging_ = true;
    std::weak_ptr<ViewCore> weak = weak_from_this();
    const HRESULT sent = webview_->ExecuteScript(
        L"0", WEBVIEW2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler)([weak](HRESULT, LPCWSTR) -> HRESULT {
                  auto self = weak.lock();
                  if (!self || self->closed_) return S_OK;
                  self->pinging_ = false;
                  if (self->events_.responsive) self->events_.responsive();
                  return S_OK;
              }).get());
    if (FAILED(sent)) pinging_ = false;
}

}  // namespace shell::win32::webview2
