#include "fake_runtime.h"

#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <cwchar>

#include <shell/os/wide_text.h>
#include <shell/url.h>

namespace fake_webview2 {

std::wstring wide(const std::string& text) { return shell::detail::to_wide(text); }
std::string narrow(const wchar_t* text) { return text ? shell::detail::from_wide(text) : std::string(); }

// The terminator is counted in both the allocation and the copy: "ab" takes three wide characters.
LPWSTR task_string(const std::string& text) {
    const std::wstring converted = wide(text);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((converted.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(copy, converted.c_str(), converted.size() + 1);
    return copy;
}

namespace {

std::string lower(std::string text) {
    // Taking unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can hold for non-ASCII bytes.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string read_all(IStream* stream) {
    std::string out;
    if (!stream) return out;
    char chunk[4096];
    // The end of the stream can still be reported as success, so the zero count is what ends the
    // loop.
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) out.append(chunk, read);
    return out;
}

}  // namespace

// Only the requested name is lowered, so tests must store lower-case keys: "Content-Type" finds
// "content-type". A missing name leaves the output untouched.
HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    auto found = values.find(lower(narrow(name)));
    if (found == values.end()) return E_INVALIDARG;
    *value = task_string(found->second);
    return S_OK;
}

HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* value) {
    *value = values.contains(lower(narrow(name)));
    return S_OK;
}

HRESULT Request::get_Content(IStream** content) {
    // A request from a document of another origin than its own arrives without its body.
    auto origin = header_values->values.find("origin");
    auto address = shell::url::Url::parse(uri);
    // Without an Origin header the request counts as same-origin; with one, an address that
    // doesn't parse counts as cross-origin. A withheld or absent body is a null stream with S_OK,
    // not an error.
    const bool cross_origin = origin != header_values->values.end() && (!address || address->origin() != origin->second);
    *content = body && !cross_origin
                   ? SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()), static_cast<UINT>(body->size()))
                   : nullptr;
    return S_OK;
}

namespace {

// The runtime's filters: a wildcard where "*" stands for any text.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        // The bound includes text.size(), so "*" can also take everything and match at the very
        // end. For "a*c" on "abbc", skips 0 and 1 fail on "bbc" and "bc", and skip 2 leaves "c",
        // which matches.
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (wildcard_match(pattern.substr(1), text.substr(skip))) return true;
        }
        return false;
    }
    return !text.empty() && pattern.front() == text.front() && wildcard_match(pattern.substr(1), text.substr(1));
}

}  // namespace

bool WebView::send_request(WebResourceRequestedArgs* args, RequestFrom from) {
    const std::string& uri = args->request->uri;
    bool seen = false;
    if (from == RequestFrom::TopDocument) {
        for (const auto& [pattern, context] : filters) seen = seen || wildcard_match(pattern, uri);
    }
    // These filters are tried for either origin, but need the DOCUMENT bit in their kinds. The
    // resource context takes no part in the match.
    for (const auto& [pattern, context, kinds] : kind_filters) {
        seen = seen || ((kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) && wildcard_match(pattern, uri));
    }
    if (!seen || WebResourceRequested.size() == 0) return false;
    // Handlers run before this returns, so the caller can then look in args for a response or a
    // deferral.
    WebResourceRequested.raise(this, args);
    return true;
}

void WebView::post_from_page(const std::string& source, std::optional<std::string> text, std::string json) {
    auto found = settings->values.find("IsWebMessageEnabled");
    // A setting the engine never wrote counts as on; only a recorded FALSE drops the message.
    if (found != settings->values.end() && !found->second) return;
    auto args = make<WebMessageArgs>();
    args->source = source;
    args->text = std::move(text);
    args->json = std::move(json);
    WebMessageReceived.raise(this, args.get());
}

HRESULT Request::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
    // The caller receives a reference of its own to release, while the request keeps the one in
    // header_values.
    header_values->AddRef();
    *headers = header_values.get();
    return S_OK;
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    controller_parents.push_back(parent);
    // The retained reference keeps the handler alive until finish_controller answers it. Finishing
    // shortens this queue but not controller_parents, so their indexes stop lining up after the
    // first finish.
    controllers_waiting.push_back(ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(done));
    return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** out) {
    auto response = make<Response>();
    response->status = status;
    response->reason = narrow(reason);
    response->headers = narrow(headers);
    // The content is read out now, so the response keeps its own text and not the stream.
    response->body = read_all(content);
    // The local pointer drops its reference on return; this extra one is what the caller receives.
    response->AddRef();
    *out = response.get();
    return S_OK;
}

ComPtr<Controller> Environment::finish_controller(HRESULT result) {
    if (controllers_waiting.empty()) return nullptr;
    auto done = controllers_waiting.front();
    // The handler leaves the queue before it is invoked, so a controller it requests from inside
    // the call simply waits its turn.
    controllers_waiting.erase(controllers_waiting.begin());
    ComPtr<Controller> controller = SUCCEEDED(result) ? make<Controller>() : nullptr;
    if (controller) {
        // Must be set before Invoke, because the handler may already query the web view for
        // ICoreWebView2_22.
        controller->webview->with_source_kinds = runtime().with_source_kinds;
        made.push_back(controller);
    }
    done->Invoke(result, controller.get());
    return controller;
}

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

// A failed result reaches the handler with a null environment. Unlike controllers, a made
// environment isn't recorded here: it lives by the returned pointer and the references others
// take.
ComPtr<Environment> Runtime::finish_environment(HRESULT result) {
    if (environments_waiting.empty()) return nullptr;
    auto done = environments_waiting.front();
    environments_waiting.erase(environments_waiting.begin());
    ComPtr<Environment> environment = SUCCEEDED(result) ? make<Environment>() : nullptr;
    done->Invoke(result, environment.get());
    return environment;
}

}  // namespace fake_webview2

// The loader's functions, exported by the test program, which the engine loads as its loader.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    auto& runtime = fake_webview2::runtime();
    *version = runtime.installed ? fake_webview2::task_string("120.0.0.0 (stand-in)") : nullptr;
    return runtime.installed ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    auto& runtime = fake_webview2::runtime();
    // An immediate failure records no folder and queues no handler, so finish_environment has
    // nothing to answer for this call.
    if (FAILED(runtime.environment_call)) return runtime.environment_call;
    // A null folder is recorded as an empty string, so the two look alike to a test.
    runtime.data_folders.emplace_back(user_data_folder ? user_data_folder : L"");
    runtime.environments_waiting.push_back(
        fake_webview2::ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(done));
    return S_OK;
}

namespace fake_webview2 {

HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* webview) {
    // Only the stand-ins' own web views reach here.
    auto* given = static_cast<WebView*>(webview);
    // One recorded Navigate is enough to refuse the view, and a refusal leaves new_window as it
    // was.
    if (!given || !given->navigations.empty()) return E_INVALIDARG;
    new_window = ComPtr<ICoreWebView2>::retain(webview);
    return S_OK;
}

}  // namespace fake_webview2
