// The messages of the pages over the engine's web message channel, the top document's and each
// frame's (frames.cpp): the key script's reports, and the commands, whose answer goes back to the
// document that sent them only, while it is there; the engine names the sender of each.
#include "view_core.h"

namespace shell::win32::webview2 {

void ViewCore::subscribe_message_channel() {
    // Every handler below runs only while this view is alive: its subscription ends in close().
    ViewCore* self = this;

    subscribe(webview_, &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
              WEBVIEW2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                      self->on_web_message(
                          args, {[self] { return self->document_; },
                                 [self](LPCWSTR json) { self->webview_->PostWebMessageAsJson(json); }});
                      return S_OK;
                  }));
}

void ViewCore::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, MessageSender sender) {
    // The key script's reports (keys.cpp) share the channel with the commands.
    if (key_report(args)) return;
    on_command_message(args, std::move(sender));
}

void ViewCore::on_command_message(ICoreWebView2WebMessageReceivedEventArgs* args, MessageSender sender) {
    // The document that sent it, as the engine knows it: its origin is the caller's.
    const std::string source = string_property(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source);
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text))) {
        CoTaskMemFree(text);
        return;  // not one of the command script's messages (those are strings)
    }
    auto call = read_command_message(take_string(text));
    if (!call) return;
    detail::IpcRequest ipc;
    ipc.method = "POST";
    ipc.command = std::move(call->command);
    ipc.body = std::move(call->body);
    const auto address = url::Url::parse(source);
    ipc.origin = address ? address->origin() : std::string("null");

    std::weak_ptr<ViewCore> weak = weak_from_this();
    const std::uint64_t document = sender.document();
    auto finish = [weak, document, sender, id = std::move(call->id)](const detail::IpcResponse& response) {
        auto self = weak.lock();
        if (!self || self->closed_ || !self->webview_ || self->browser_lost_ || sender.document() != document) return;
        sender.post(to_wide(command_reply(id, response)).c_str());
    };
    if (ipc.body.size() > max_command_body) {
        finish(detail::IpcResponse{413, "text/plain; charset=utf-8", "The request is too large.", {}});
        return;
    }
    if (!events_.command) {
        finish(detail::IpcResponse{503, "text/plain; charset=utf-8", "Nothing answers commands in this window.", {}});
        return;
    }
    events_.command(std::move(ipc), [finish, poster = &main_thread_poster()](detail::IpcResponse response) {
        if (poster->on_its_thread()) {
            finish(response);
        } else {
            poster->post([finish, response = std::move(response)] { finish(response); });
        }
    });
}

}  // namespace shell::win32::webview2
