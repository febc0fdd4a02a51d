// Downloads: each goes to the file the window names, the engine's own download bar never shows,
// and the window hears once how it ended.
#include "view_core.h"

#include <algorithm>

namespace shell::win32::webview2 {

void ViewCore::subscribe_downloads() {
    auto webview4 = webview_.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
    if (!webview4) return;
    ViewCore* self = this;
    subscribe(webview4, &ICoreWebView2_4::add_DownloadStarting, &ICoreWebView2_4::remove_DownloadStarting,
              WEBVIEW2_HANDLER(ICoreWebView2DownloadStartingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                      self->download_starting(args);
                      return S_OK;
                  }));
    // The engine names neither the document that started a download nor whether the user did;
    // a frame's own load that becomes one is the one case where it tells both.
    subscribe(webview_, &ICoreWebView2::add_FrameNavigationStarting, &ICoreWebView2::remove_FrameNavigationStarting,
              WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                      const std::string uri = string_property(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
                      const auto target = url::Url::parse(uri);
                      const auto top = self->top_level_address();
                      if (!target || (top && target->origin() == top->origin())) return S_OK;
                      BOOL user = FALSE;
                      args->get_IsUserInitiated(&user);
                      constexpr std::size_t kept = 16;
                      self->other_site_frame_loads_.push_back({uri, user != FALSE});
                      if (self->other_site_frame_loads_.size() > kept) self->other_site_frame_loads_.pop_front();
                      return S_OK;
                  }));
}

void ViewCore::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    // The engine's own download bar never shows, also for a download it is told to cancel.
    args->put_Handled(TRUE);
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation || !events_.download_starting) {
        args->put_Cancel(TRUE);
        return;
    }
    DownloadStart start;
    start.source = string_property(operation.get(), &ICoreWebView2DownloadOperation::get_Uri);
    // A frame of another site that loads a download by itself gets nothing, and nothing shows.
    const auto frame_load = std::find_if(other_site_frame_loads_.rbegin(), other_site_frame_loads_.rend(),
                                         [&](const FrameLoad& load) { return load.uri == start.source; });
    if (frame_load != other_site_frame_loads_.rend() && !frame_load->user_initiated) {
        args->put_Cancel(TRUE);
        return;
    }
    // The engine's path names the file as the engine would save it: its name is the suggestion.
    const std::string engine_path = string_property(args, &ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath);
    start.suggested_name = from_wide(std::filesystem::path(to_wide(engine_path)).filename().native());
    auto target = events_.download_starting(start);
    if (!target) {
        args->put_Cancel(TRUE);
        return;
    }
    // The engine writes over the window's own file, which is there already.
    if (FAILED(args->put_ResultFilePath(target->file.c_str()))) {
        args->put_Cancel(TRUE);
        if (target->ended) target->ended(false, "the web view could not write to " + from_wide(target->file.native()));
        return;
    }
    auto download = std::make_shared<Download>();
    download->operation = operation;
    download->ended = std::move(target->ended);
    downloads_.push_back(download);
    std::weak_ptr<ViewCore> weak_view = weak_from_this();
    std::weak_ptr<Download> weak = download;
    EventRegistrationToken token{};
    auto handler = WEBVIEW2_HANDLER(ICoreWebView2StateChangedEventHandler)(
        [weak_view, weak](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
            auto self = weak_view.lock();
            auto download = weak.lock();
            if (!self || !download || self->closed_) return S_OK;
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            sender->get_State(&state);
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;  // paused and resumed
            COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) sender->get_InterruptReason(&reason);
            auto ended = std::exchange(download->ended, nullptr);
            // Forgotten from the message loop, not inside its own handler.
            self->engine_->post([weak_view, download] {
                if (auto self = weak_view.lock()) std::erase(self->downloads_, download);
            });
            if (ended) {
                ended(state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                      state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? std::string() : download_failure_text(reason));
            }
            return S_OK;
        });
    if (SUCCEEDED(operation->add_StateChanged(handler.get(), &token))) {
        download->state.emplace([operation](EventRegistrationToken t) { operation->remove_StateChanged(t); }, token);
    }
}

// What is under way ends with the web view: the window removes what it would have kept.
void ViewCore::end_downloads() {
    for (auto& download : std::exchange(downloads_, {})) {
        download->state.reset();
        if (download->operation) download->operation->Cancel();
        if (auto ended = std::exchange(download->ended, nullptr)) ended(false, {});
    }
}

}  // namespace shell::win32::webview2
