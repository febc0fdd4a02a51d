// The permission requests of the page and its frames, and its sharing of the screen.
#include "view_core.h"

namespace shell::win32::webview2 {

// Every permission request is the window's: it waits on its deferral until the window has an
// answer (its user's, or its own), and is then granted or denied for this request only. The
// engine's own prompt never shows, and nothing is kept in the profile: an answer holds as long
// as the window keeps it, which is until the program quits. The engine raises a frame's request
// here too, with the frame's origin as its address.
void ViewCore::subscribe_permissions() {
    ViewCore* self = this;
    // Whether the handler has returned, and whether the request was answered.
    struct Answering {
        bool returned = false;
        bool answered = false;
    };
    // Asks the window about the document at `address` (none: refused) and calls `settle` once, on
    // the main thread, with the answer.
    auto ask = [self](PermissionRequest::Kind kind, std::optional<url::Url> address,
                      std::function<void(bool)> settle) {
        if (!address || !self->events_.permission_requested) {
            settle(false);
            return;
        }
        PermissionRequest request;
        request.kind = kind;
        request.page = std::move(*address);
        std::weak_ptr<ViewCore> weak = self->weak_from_this();
        auto once = std::make_shared<bool>(false);
        self->events_.permission_requested(request, [weak, once, settle = std::move(settle)](bool allowed) {
            if (std::exchange(*once, true)) return;
            auto view = weak.lock();
            // A view that has gone has no page to answer; its deferral is completed all the same.
            settle(allowed && view && !view->closed_);
        });
    };

    subscribe(webview_, &ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
              WEBVIEW2_HANDLER(ICoreWebView2PermissionRequestedEventHandler)(
                  [ask](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                      COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
                      args->get_PermissionKind(&kind);
                      auto held = ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args);
                      // Where the runtime can be told so, the answer is this request's only.
                      if (auto saving = held.query<ICoreWebView2PermissionRequestedEventArgs3>(
                              IID_ICoreWebView2PermissionRequestedEventArgs3)) {
                          saving->put_SavesInProfile(FALSE);
                      }
                      ComPtr<ICoreWebView2Deferral> deferral;
                      if (FAILED(args->GetDeferral(deferral.put()))) deferral.reset();
                      auto progress = std::make_shared<Answering>();
                      ask(permission_kind(kind),
                          url::Url::parse(string_property(args, &ICoreWebView2PermissionRequestedEventArgs::get_Uri)),
                          [held, deferral, progress](bool allowed) {
                              // Without a deferral only an answer given in the handler counts.
                              if (!deferral && progress->returned) return;
                              progress->answered = true;
                              held->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                      : COREWEBVIEW2_PERMISSION_STATE_DENY);
                              if (deferral) deferral->Complete();
                          });
                      progress->returned = true;
                      // No answer could wait: the engine must not ask by itself.
                      if (!deferral && !progress->answered) args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                      return S_OK;
                  }));
    // Sharing the screen has an event of its own in runtimes that have it; what is shared is
    // then chosen in the engine's own picker.
    if (auto webview27 = webview_.query<ICoreWebView2_27>(IID_ICoreWebView2_27)) {
        subscribe(webview27, &ICoreWebView2_27::add_ScreenCaptureStarting, &ICoreWebView2_27::remove_ScreenCaptureStarting,
                  WEBVIEW2_HANDLER(ICoreWebView2ScreenCaptureStartingEventHandler)(
                      [ask](ICoreWebView2*, ICoreWebView2ScreenCaptureStartingEventArgs* args) -> HRESULT {
                          std::optional<url::Url> address;
                          ComPtr<ICoreWebView2FrameInfo> frame;
                          if (SUCCEEDED(args->get_OriginalSourceFrameInfo(frame.put())) && frame) {
                              address = url::Url::parse(string_property(frame.get(), &ICoreWebView2FrameInfo::get_Source));
                          }
                          auto held = ComPtr<ICoreWebView2ScreenCaptureStartingEventArgs>::retain(args);
                          ComPtr<ICoreWebView2Deferral> deferral;
                          if (FAILED(args->GetDeferral(deferral.put()))) deferral.reset();
                          auto progress = std::make_shared<Answering>();
                          ask(PermissionRequest::Kind::Screen, std::move(address), [held, deferral, progress](bool allowed) {
                              if (!deferral && progress->returned) return;
                              progress->answered = true;
                              if (!allowed) held->put_Cancel(TRUE);
                              if (deferral) deferral->Complete();
                          });
                          progress->returned = true;
                          if (!deferral && !progress->answered) args->put_Cancel(TRUE);
                          return S_OK;
                      }));
    }
}

}  // namespace shell::win32::webview2
