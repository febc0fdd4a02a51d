// The requests to the two hosts the program answers itself, from every frame and worker: the
// built-in files on http://app.localhost and the commands on http://ipc.localhost.
#include "view_core.h"

#include <shlwapi.h>

#include <expected>

namespace shell::win32::webview2 {

namespace {

// The body of a command's request, or the answer the page gets when it can't have one: past
// the size limit, or a stream that fails to read (a command never runs on part of its body).
std::expected<std::string, WebResponse> read_body(IStream* stream) {
    std::string body;
    if (!stream) return body;
    char chunk[64 * 1024];
    for (;;) {
        ULONG read = 0;
        const HRESULT result = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(result)) {
            return std::unexpected(text_response(400, "The request couldn't be read: " + failure_text(result)));
        }
        if (body.size() + read > max_command_body) {
            return std::unexpected(text_response(413, "The request is too large."));
        }
        body.append(chunk, read);
        if (result != S_OK || read == 0) return body;
    }
}

}  // namespace

HRESULT ViewCore::add_request_filters() {
    // Filters with source kinds see the requests of every frame and worker (a plain filter sees
    // only those of the top document and of its same-origin frames: a frame of another origin
    // would reach the network with its requests to the two hosts). Every web view has them: one
    // of a runtime without them is never made (view_core.cpp).
    auto with_kinds = webview_.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
    if (!with_kinds) return E_NOINTERFACE;
    for (std::wstring_view filter : {builtin_filter, command_filter}) {
        const HRESULT added = with_kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
            filter.data(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
        if (FAILED(added)) return added;
    }
    return S_OK;
}

void ViewCore::subscribe_web_resources() {
    // Every handler below runs only while this view is alive: its subscription ends in close().
    ViewCore* self = this;

    subscribe(webview_, &ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
              WEBVIEW2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                      self->on_web_resource(args);
                      return S_OK;
                  }));
}

void ViewCore::answer(ICoreWebView2WebResourceRequestedEventArgs* args, const WebResponse& response) {
    if (!environment_) return;
    ComPtr<IStream> content;
    if (!response.body.empty()) {
        content = ComPtr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                                           static_cast<UINT>(response.body.size())));
    }
    ComPtr<ICoreWebView2WebResourceResponse> made;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(content.get(), response.status,
                                                          to_wide(response.reason).c_str(),
                                                          to_wide(response.headers).c_str(), made.put()))) {
        args->put_Response(made.get());
    }
}

void ViewCore::on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    const auto intercepted =
        classify_request(string_property(request.get(), &ICoreWebView2WebResourceRequest::get_Uri));
    using Host = InterceptedRequest::Host;
    if (intercepted.host == Host::Elsewhere) return;

    if (intercepted.host == Host::Builtin) {
        if (!events_.builtin_requested) {
            answer(args, text_response(404, "Not found"));
            return;
        }
        answer(args, builtin_response(events_.builtin_requested(BuiltinRequest{intercepted.path})));
        return;
    }

    detail::IpcRequest ipc;
    ipc.command = intercepted.path;
    ipc.method = string_property(request.get(), &ICoreWebView2WebResourceRequest::get_Method);
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
        BOOL has_origin = FALSE;
        if (SUCCEEDED(headers->Contains(L"Origin", &has_origin)) && has_origin) {
            LPWSTR origin = nullptr;
            if (SUCCEEDED(headers->GetHeader(L"Origin", &origin))) {
                ipc.origin = take_string(origin);
            } else {
                CoTaskMemFree(origin);
            }
        }
    }
    ComPtr<IStream> body;
    request->get_Content(body.put());
    auto read = read_body(body.get());
    if (!read) {
        answer(args, read.error());
        return;
    }
    ipc.body = std::move(*read);
    if (!events_.command) {
        answer(args, text_response(503, "Nothing answers commands in this window."));
        return;
    }

    // A command answered at once gets its response in this handler; one answered later keeps
    // the request waiting on its deferral until then.
    struct Pending {
        ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
        bool answered = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args);
    std::weak_ptr<ViewCore> weak = weak_from_this();
    auto finish = [weak, pending](const detail::IpcResponse& response) {
        if (std::exchange(pending->answered, true)) return;
        if (auto self = weak.lock(); self && !self->closed_) {
            self->answer(pending->args.get(), command_response(response));
        }
        if (pending->deferral) pending->deferral->Complete();
        pending->deferral.reset();
        pending->args.reset();
    };
    // The window replies on the main thread; a reply from elsewhere is carried there, since the
    // request's objects belong to the main thread's apartment.
    events_.command(std::move(ipc), [finish, poster = &main_thread_poster()](detail::IpcResponse response) {
        if (poster->on_its_thread()) {
            finish(response);
        } else {
            poster->post([finish, response = std::move(response)] { finish(response); });
        }
    });
    if (pending->answered) return;
    if (FAILED(args->GetDeferral(pending->deferral.put())) || !pending->deferral) {
        pending->answered = true;
        answer(args, text_response(503, "The request could not wait for its answer."));
    }
}

}  // namespace shell::win32::webview2
