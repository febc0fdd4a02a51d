// The frames of the page: each one's channel (its commands and key reports, with the frame's
// origin), its documents and its child frames, and the rule for what a frame may load.
#include "view_core.h"

namespace shell::win32::webview2 {

void ViewCore::subscribe_frames() {
    // Every handler below runs only while this view is alive: its subscription ends in close().
    ViewCore* self = this;

    if (auto webview4 = webview_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        subscribe(webview4, &ICoreWebView2_4::add_FrameCreated, &ICoreWebView2_4::remove_FrameCreated,
                  WEBVIEW2_HANDLER(ICoreWebView2FrameCreatedEventHandler)(
                      [self](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                          ComPtr<ICoreWebView2Frame> frame;
                          if (SUCCEEDED(args->get_Frame(frame.put())) && frame) self->watch_frame(frame);
                          return S_OK;
                      }));
    }

    // The loads of frames are never the hook's; but a frame never shows a built-in page inside
    // a page that isn't one, nor loads the command host.
    subscribe(webview_, &ICoreWebView2::add_FrameNavigationStarting, &ICoreWebView2::remove_FrameNavigationStarting,
              WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                      const auto target = classify_request(
                          string_property(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri));
                      using Host = InterceptedRequest::Host;
                      if (target.host == Host::Command) {
                          args->put_Cancel(TRUE);
                      } else if (target.host == Host::Builtin) {
                          auto top = self->top_level_address();
                          if (!top || !is_builtin_origin(*top)) args->put_Cancel(TRUE);
                      }
                      return S_OK;
                  }));
}

void ViewCore::watch_frame(const ComPtr<ICoreWebView2Frame>& frame) {
    auto channel = frame.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    if (!channel) return;  // a runtime whose frames have no message channel
    auto watched = std::make_shared<Frame>();
    watched->frame = frame;
    frames_.push_back(watched);
    std::weak_ptr<ViewCore> weak_view = weak_from_this();
    std::weak_ptr<Frame> weak = watched;
    auto keep = [&](const auto& source, auto add, auto remove, const auto& handler) {
        subscribe_to(watched->subscriptions, source, add, remove, handler);
    };
    keep(channel, &ICoreWebView2Frame2::add_WebMessageReceived, &ICoreWebView2Frame2::remove_WebMessageReceived,
         WEBVIEW2_HANDLER(ICoreWebView2FrameWebMessageReceivedEventHandler)(
             [weak_view, weak, channel](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                 auto self = weak_view.lock();
                 auto frame = weak.lock();
                 if (!self || !frame || frame->gone) return S_OK;
                 self->on_web_message(args, {[weak] {
                                                 auto frame = weak.lock();
                                                 // A frame that is gone has no document to answer.
                                                 return frame && !frame->gone ? frame->document : ~std::uint64_t{0};
                                             },
                                             [channel](LPCWSTR json) { channel->PostWebMessageAsJson(json); }});
                 return S_OK;
             }));
    keep(channel, &ICoreWebView2Frame2::add_ContentLoading, &ICoreWebView2Frame2::remove_ContentLoading,
         WEBVIEW2_HANDLER(ICoreWebView2FrameContentLoadingEventHandler)(
             [weak](ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                 if (auto frame = weak.lock()) ++frame->document;
                 return S_OK;
             }));
    keep(frame, &ICoreWebView2Frame::add_Destroyed, &ICoreWebView2Frame::remove_Destroyed,
         WEBVIEW2_HANDLER(ICoreWebView2FrameDestroyedEventHandler)([weak_view, weak](ICoreWebView2Frame*, IUnknown*) -> HRESULT {
             auto frame = weak.lock();
             if (!frame) return S_OK;
             frame->gone = true;
             // Forgotten from the message loop, not inside its own handler.
             if (auto self = weak_view.lock()) {
                 self->engine_->post([weak_view, frame] {
                     if (auto self = weak_view.lock()) std::erase(self->frames_, frame);
                 });
             }
             return S_OK;
         }));
    // The frames inside it, where the runtime tells of them.
    if (auto nested = frame.query<ICoreWebView2Frame7>(IID_ICoreWebView2Frame7)) {
        keep(nested, &ICoreWebView2Frame7::add_FrameCreated, &ICoreWebView2Frame7::remove_FrameCreated,
             WEBVIEW2_HANDLER(ICoreWebView2FrameChildFrameCreatedEventHandler)(
                 [weak_view](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                     auto self = weak_view.lock();
                     ComPtr<ICoreWebView2Frame> child;
                     if (self && !self->closed_ && SUCCEEDED(args->get_Frame(child.put())) && child) self->watch_frame(child);
                     return S_OK;
                 }));
    }
}

}  // namespace shell::win32::webview2
