// A stand-in of the WebView2 runtime for the engine's tests, where no runtime exists: the test
// program itself exports the loader's two functions, so the real engine, given the program's
// own file as its loader, makes its environment, controller and web view from the objects
// here. They record what the engine asks of them, and the tests raise the runtime's events
// through them and finish its asynchronous steps when they choose.
#pragma once

#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "webview2/com.h"
#include "webview2_stubs.h"

namespace fake_webview2 {

using shell::win32::webview2::ComPtr;

std::wstring wide(const std::string& text);
std::string narrow(const wchar_t* text);
// A copy the receiver frees with CoTaskMemFree, as WebView2 hands out its strings.
LPWSTR task_string(const std::string& text);

// A stand-in of one interface (Stub, with every method answering E_NOTIMPL) with the
// engine's own IUnknown, for that interface and those it extends (their IIDs).
template <class Stub, const IID&... interface_ids>
using Object = shell::win32::webview2::ComObject<Stub, interface_ids...>;

template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
    return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// The handlers of one event of the web view, as add_/remove_ leave them.
template <class Handler>
class Handlers {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        token->value = ++last_;
        handlers_[token->value] = ComPtr<Handler>::retain(handler);
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        handlers_.erase(token.value);
        return S_OK;
    }
    std::size_t size() const { return handlers_.size(); }
    template <class... Args>
    void raise(Args... args) {
        auto copy = handlers_;
        for (auto& [token, handler] : copy) handler->Invoke(args...);
    }

private:
    std::map<INT64, ComPtr<Handler>> handlers_;
    INT64 last_ = 0;
};

class Deferral final : public Object<webview2_stubs::StubICoreWebView2Deferral, IID_ICoreWebView2Deferral> {
public:
    HRESULT STDMETHODCALLTYPE Complete() override {
        ++completed;
        return S_OK;
    }
    int completed = 0;
};

class Response final
    : public Object<webview2_stubs::StubICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
public:
    int status = 0;
    std::string reason;
    std::string headers;
    std::string body;
};

class RequestHeaders final
    : public Object<webview2_stubs::StubICoreWebView2HttpRequestHeaders, IID_ICoreWebView2HttpRequestHeaders> {
public:
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    std::map<std::string, std::string> values;  // by lower-case name
};

// What the runtime hands over of a request: its body only when the request is same-origin.
// The body of a cross-origin POST (a page's fetch to another host) arrives empty in the
// WebResourceRequested handler, as the engine's public tracker reports of real runtimes.
class Request final
    : public Object<webview2_stubs::StubICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = task_string(this->uri)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return (*method = task_string(this->method)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;
    std::string uri;
    std::string method = "GET";
    std::optional<std::string> body;
    ComPtr<RequestHeaders> header_values = make<RequestHeaders>();
};

class WebResourceRequestedArgs final : public Object<webview2_stubs::StubICoreWebView2WebResourceRequestedEventArgs,
                                                     IID_ICoreWebView2WebResourceRequestedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        request->AddRef();
        *out = request.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        this->response = ComPtr<Response>::retain(static_cast<Response*>(response));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        deferral = make<Deferral>();
        deferral->AddRef();
        *out = deferral.get();
        return S_OK;
    }
    ComPtr<Request> request = make<Request>();
    ComPtr<Response> response;
    ComPtr<Deferral> deferral;
};

class NavigationStartingArgs final : public Object<webview2_stubs::StubICoreWebView2NavigationStartingEventArgs,
                                                   IID_ICoreWebView2NavigationStartingEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = task_string(uri)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return (*out = user), S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return (*out = redirect), S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return (*out = id), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return (cancel = value), S_OK; }
    std::string uri;
    BOOL user = FALSE;
    BOOL redirect = FALSE;
    UINT64 id = 0;
    BOOL cancel = FALSE;
};

class ContentLoadingArgs final : public Object<webview2_stubs::StubICoreWebView2ContentLoadingEventArgs,
                                               IID_ICoreWebView2ContentLoadingEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override { return (*out = error_page), S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return (*out = id), S_OK; }
    BOOL error_page = FALSE;
    UINT64 id = 0;
};

class NavigationCompletedArgs final : public Object<webview2_stubs::StubICoreWebView2NavigationCompletedEventArgs2,
                                                    IID_ICoreWebView2NavigationCompletedEventArgs,
                                                    IID_ICoreWebView2NavigationCompletedEventArgs2> {
public:
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override { return (*out = http_status), S_OK; }
    int http_status = 0;  // 0: no response (the runtime's answer for a download too)
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override { return (*out = success), S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
        return (*out = status), S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return (*out = id), S_OK; }
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    UINT64 id = 0;
};

class NewWindowArgs final : public Object<webview2_stubs::StubICoreWebView2NewWindowRequestedEventArgs,
                                          IID_ICoreWebView2NewWindowRequestedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = task_string(uri)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return (*out = user), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return (handled = value), S_OK; }
    // The web view given to the page as its window; the SDK asks for one of the same
    // environment that has never been navigated (put_NewWindow in fake_runtime.cpp).
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* webview) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        deferral = make<Deferral>();
        deferral->AddRef();
        *out = deferral.get();
        return S_OK;
    }
    std::string uri;
    BOOL user = FALSE;
    BOOL handled = FALSE;
    ComPtr<ICoreWebView2> new_window;
    ComPtr<Deferral> deferral;
};

class PermissionArgs final : public Object<webview2_stubs::StubICoreWebView2PermissionRequestedEventArgs3,
                                           IID_ICoreWebView2PermissionRequestedEventArgs,
                                           IID_ICoreWebView2PermissionRequestedEventArgs2,
                                           IID_ICoreWebView2PermissionRequestedEventArgs3> {
public:
    HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override { return (saved_in_profile = value), S_OK; }
    BOOL saved_in_profile = TRUE;  // the runtime's default
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = task_string(uri)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
        return (*out = kind), S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override { return (state = value), S_OK; }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override { return (*out = state), S_OK; }
    // The request waits on its deferral until it is completed; a state left at DEFAULT then (or
    // when the handler returns without a deferral) gets the engine's own prompt, whose answer
    // the profile keeps unless SavesInProfile was set FALSE.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        deferral = make<Deferral>();
        deferral->AddRef();
        *out = deferral.get();
        return S_OK;
    }
    // Whether the engine would show its own prompt now: the handler has returned, and the
    // request is no longer deferred, with no state set.
    bool engine_prompts() const {
        return (!deferral || deferral->completed > 0) && state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    }
    bool waiting() const { return deferral && deferral->completed == 0; }
    std::string uri;
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    ComPtr<Deferral> deferral;
};

// A script dialog of the page, raised only while the settings leave the engine's own dialogs off
// (with them on, the engine shows its own and raises nothing). The page waits on the deferral.
class ScriptDialogArgs final : public Object<webview2_stubs::StubICoreWebView2ScriptDialogOpeningEventArgs,
                                             IID_ICoreWebView2ScriptDialogOpeningEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = task_string(uri)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) override { return (*out = kind), S_OK; }
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* out) override { return (*out = task_string(message)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* out) override { return (*out = task_string(default_text)), S_OK; }
    HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR value) override { return (result_text = narrow(value)), S_OK; }
    HRESULT STDMETHODCALLTYPE Accept() override { return (accepted = true), S_OK; }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        deferral = make<Deferral>();
        deferral->AddRef();
        *out = deferral.get();
        return S_OK;
    }
    std::string uri;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    std::string message;
    std::string default_text;
    std::string result_text;
    bool accepted = false;
    ComPtr<Deferral> deferral;
};

class ProcessFailedArgs final : public Object<webview2_stubs::StubICoreWebView2ProcessFailedEventArgs,
                                              IID_ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        return (*out = kind), S_OK;
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

// The settings the engine gives its web views, by name ("IsStatusBarEnabled").
class Settings final : public Object<webview2_stubs::StubICoreWebView2Settings3, IID_ICoreWebView2Settings,
                                     IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3> {
public:
#define FAKE_WEBVIEW2_SETTING(Name) \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return (values[#Name] = value), S_OK; }
    FAKE_WEBVIEW2_SETTING(IsScriptEnabled)
    FAKE_WEBVIEW2_SETTING(IsWebMessageEnabled)
    FAKE_WEBVIEW2_SETTING(AreDefaultScriptDialogsEnabled)
    FAKE_WEBVIEW2_SETTING(IsStatusBarEnabled)
    FAKE_WEBVIEW2_SETTING(AreDevToolsEnabled)
    FAKE_WEBVIEW2_SETTING(AreDefaultContextMenusEnabled)
    FAKE_WEBVIEW2_SETTING(AreHostObjectsAllowed)
    FAKE_WEBVIEW2_SETTING(IsZoomControlEnabled)
    FAKE_WEBVIEW2_SETTING(IsBuiltInErrorPageEnabled)
    FAKE_WEBVIEW2_SETTING(AreBrowserAcceleratorKeysEnabled)
#undef FAKE_WEBVIEW2_SETTING
    std::map<std::string, BOOL> values;
};

class ResponseReceivedArgs final : public Object<webview2_stubs::StubICoreWebView2WebResourceResponseReceivedEventArgs,
                                                 IID_ICoreWebView2WebResourceResponseReceivedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        request->AddRef();
        *out = request.get();
        return S_OK;
    }
    ComPtr<Request> request = make<Request>();
};

class WebMessageArgs final : public Object<webview2_stubs::StubICoreWebView2WebMessageReceivedEventArgs,
                                           IID_ICoreWebView2WebMessageReceivedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return (*out = task_string(source)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return (*out = task_string(json)), S_OK; }
    // As the runtime does: a message that isn't a string can't be read as one.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        if (!text) return (*out = nullptr), E_INVALIDARG;
        return (*out = task_string(*text)), S_OK;
    }
    std::string source;
    std::string json;
    std::optional<std::string> text;
};

// Where a request of the page comes from, which decides whether a filter sees it.
enum class RequestFrom { TopDocument, CrossOriginFrame };

// Web views of a runtime with ICoreWebView2_22 (the filters with source kinds), or of an older
// one, which answers no interface after ICoreWebView2_2.
class ExternalSchemeArgs final : public Object<webview2_stubs::StubICoreWebView2LaunchingExternalUriSchemeEventArgs,
                                               IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = task_string(uri)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return (*out = user), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return (cancel = value), S_OK; }
    std::string uri;
    BOOL user = FALSE;
    BOOL cancel = FALSE;
};

// A frame of the page, with the message channel of ICoreWebView2Frame2 and the child frames of
// ICoreWebView2Frame7.
class Frame final : public Object<webview2_stubs::StubICoreWebView2Frame7, IID_ICoreWebView2Frame, IID_ICoreWebView2Frame2,
                                  IID_ICoreWebView2Frame7> {
public:
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        posted.push_back(narrow(json));
        return S_OK;
    }
#define FAKE_WEBVIEW2_FRAME_EVENT(Name, Handler)                                                                \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {           \
        return Name.add(handler, token);                                                                        \
    }                                                                                                           \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { return Name.remove(token); } \
    Handlers<Handler> Name;
    FAKE_WEBVIEW2_FRAME_EVENT(WebMessageReceived, ICoreWebView2FrameWebMessageReceivedEventHandler)
    FAKE_WEBVIEW2_FRAME_EVENT(ContentLoading, ICoreWebView2FrameContentLoadingEventHandler)
    FAKE_WEBVIEW2_FRAME_EVENT(Destroyed, ICoreWebView2FrameDestroyedEventHandler)
    FAKE_WEBVIEW2_FRAME_EVENT(FrameCreated, ICoreWebView2FrameChildFrameCreatedEventHandler)
#undef FAKE_WEBVIEW2_FRAME_EVENT
    std::size_t handlers() const {
        return WebMessageReceived.size() + ContentLoading.size() + Destroyed.size() + FrameCreated.size();
    }
    // The frame's document posts a message (window.chrome.webview.postMessage in it).
    void post_from_page(const std::string& source, std::optional<std::string> text, std::string json = "{}") {
        auto args = make<WebMessageArgs>();
        args->source = source;
        args->text = std::move(text);
        args->json = std::move(json);
        WebMessageReceived.raise(this, args.get());
    }
    void new_document() { ContentLoading.raise(this, nullptr); }
    void destroy() { Destroyed.raise(this, nullptr); }
    std::vector<std::string> posted;
};

class FrameCreatedArgs final : public Object<webview2_stubs::StubICoreWebView2FrameCreatedEventArgs,
                                             IID_ICoreWebView2FrameCreatedEventArgs> {
public:
    explicit FrameCreatedArgs(ComPtr<Frame> frame) : frame(std::move(frame)) {}
    HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** out) override {
        frame->AddRef();
        *out = frame.get();
        return S_OK;
    }
    ComPtr<Frame> frame;
};

// A download under way, as the runtime hands it over in DownloadStarting; the test moves it on
// (set_state), which the runtime reports to StateChanged.
class DownloadOperation final : public Object<webview2_stubs::StubICoreWebView2DownloadOperation,
                                              IID_ICoreWebView2DownloadOperation> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = task_string(uri)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* out) override { return (*out = state), S_OK; }
    HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) override {
        return (*out = reason), S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override {
        ++cancelled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return StateChanged.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        return StateChanged.remove(token);
    }
    void set_state(COREWEBVIEW2_DOWNLOAD_STATE to,
                   COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON why = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE) {
        state = to;
        reason = why;
        StateChanged.raise(this, nullptr);
    }
    Handlers<ICoreWebView2StateChangedEventHandler> StateChanged;
    std::string uri;
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    int cancelled = 0;
};

class DownloadStartingArgs final : public Object<webview2_stubs::StubICoreWebView2DownloadStartingEventArgs,
                                                 IID_ICoreWebView2DownloadStartingEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
        operation->AddRef();
        *out = operation.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return (cancel = value), S_OK; }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override { return (*out = task_string(path)), S_OK; }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override { return (path = narrow(value)), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return (handled = value), S_OK; }
    ComPtr<DownloadOperation> operation = make<DownloadOperation>();
    std::string path;  // the runtime's own choice until the program gives one
    BOOL cancel = FALSE;
    BOOL handled = FALSE;  // the runtime's default: its download bar shows
};

using WebViewBase = Object<webview2_stubs::StubICoreWebView2_22, IID_ICoreWebView2, IID_ICoreWebView2_2,
                           IID_ICoreWebView2_4, IID_ICoreWebView2_18, IID_ICoreWebView2_22>;
class WebView final : public WebViewBase {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!with_source_kinds && IsEqualIID(iid, IID_ICoreWebView2_22)) return (*out = nullptr), E_NOINTERFACE;
        return WebViewBase::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        kind_filters.emplace_back(narrow(uri), context, kinds);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        posted.push_back(narrow(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override { return ++reloaded, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        settings->AddRef();
        *out = settings.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return (*out = task_string(source)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override { return (*out = task_string(title)), S_OK; }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        navigations.push_back(narrow(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return ++stopped, S_OK; }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        scripts.push_back(narrow(script));
        script_completions.push_back(ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(done));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
        if (!done) return E_INVALIDARG;
        executed.push_back(narrow(script));
        script_runs.push_back(ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        filters.emplace_back(narrow(uri), context);
        return S_OK;
    }

#define FAKE_WEBVIEW2_EVENT(Name, Handler)                                                                      \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {           \
        return Name.add(handler, token);                                                                        \
    }                                                                                                           \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { return Name.remove(token); } \
    Handlers<Handler> Name;
    FAKE_WEBVIEW2_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    FAKE_WEBVIEW2_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    FAKE_WEBVIEW2_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
    FAKE_WEBVIEW2_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    FAKE_WEBVIEW2_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    FAKE_WEBVIEW2_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    FAKE_WEBVIEW2_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
    FAKE_WEBVIEW2_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
    FAKE_WEBVIEW2_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    FAKE_WEBVIEW2_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    FAKE_WEBVIEW2_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
    FAKE_WEBVIEW2_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    FAKE_WEBVIEW2_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
    FAKE_WEBVIEW2_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
    FAKE_WEBVIEW2_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
    FAKE_WEBVIEW2_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
    FAKE_WEBVIEW2_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
    FAKE_WEBVIEW2_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
#undef FAKE_WEBVIEW2_EVENT
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* out) override { return (*out = fullscreen), S_OK; }
    BOOL fullscreen = FALSE;
    // A script dialog, raised as the runtime raises it: only with the engine's own dialogs off.
    bool open_dialog(ScriptDialogArgs* args) {
        // On by default: the engine's own dialog, which tells the program nothing.
        auto own = settings->values.find("AreDefaultScriptDialogsEnabled");
        if (own == settings->values.end() || own->second != FALSE) return false;
        ScriptDialogOpening.raise(this, args);
        return true;
    }

    // A request of the page, raised as the runtime raises it: only when a filter matches it
    // for where it comes from (a plain filter doesn't see a cross-origin frame's). False when no
    // handler saw it: it went to the network.
    bool send_request(WebResourceRequestedArgs* args, RequestFrom from);
    // The top document posts a message (window.chrome.webview.postMessage): raised only while
    // the settings let web messages through (the runtime's default).
    void post_from_page(const std::string& source, std::optional<std::string> text, std::string json = "{}");
    // A frame of the page is made (the runtime's FrameCreated), or one inside another frame.
    ComPtr<Frame> create_frame(Frame* parent = nullptr) {
        auto frame = make<Frame>();
        auto args = make<FrameCreatedArgs>(frame);
        if (parent) {
            parent->FrameCreated.raise(parent, args.get());
        } else {
            FrameCreated.raise(this, args.get());
        }
        return frame;
    }
    // Ends the oldest script run that waits (the page got to it).
    void finish_script_run(HRESULT result = S_OK) {
        if (script_runs.empty()) return;
        auto done = script_runs.front();
        script_runs.erase(script_runs.begin());
        done->Invoke(result, L"0");
    }

    // How many handlers of any event are registered now.
    std::size_t handlers() const {
        return NavigationStarting.size() + ContentLoading.size() + SourceChanged.size() + NavigationCompleted.size() +
               NewWindowRequested.size() + PermissionRequested.size() + ProcessFailed.size() +
               DocumentTitleChanged.size() + WebResourceRequested.size() + WebResourceResponseReceived.size() +
               WebMessageReceived.size() + FrameNavigationStarting.size() + LaunchingExternalUriScheme.size() +
               FrameCreated.size() + ScriptDialogOpening.size() + ContainsFullScreenElementChanged.size() +
               WindowCloseRequested.size() + DownloadStarting.size();
    }
    // Finishes every script addition that waits.
    void finish_scripts(HRESULT result = S_OK) {
        auto waiting = std::exchange(script_completions, {});
        for (auto& done : waiting) done->Invoke(result, L"script-id");
    }

    ComPtr<Settings> settings = make<Settings>();
    std::string source = "about:blank";
    std::string title;
    std::vector<std::string> navigations;
    int stopped = 0;
    std::vector<std::string> scripts;
    std::vector<std::string> executed;
    std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
    std::vector<std::tuple<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>>
        kind_filters;
    std::vector<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> script_completions;
    std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> script_runs;
    std::vector<std::string> posted;  // PostWebMessageAsJson
    int reloaded = 0;
    bool with_source_kinds = true;
};

// A key press as the runtime hands it over before the page has it.
class AcceleratorKeyArgs final : public Object<webview2_stubs::StubICoreWebView2AcceleratorKeyPressedEventArgs,
                                               IID_ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override { return (*out = kind), S_OK; }
    HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) override {
        return (*out = status), S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return (handled = value), S_OK; }
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    BOOL handled = FALSE;
};

class Controller final : public Object<webview2_stubs::StubICoreWebView2Controller, IID_ICoreWebView2Controller> {
public:
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                        EventRegistrationToken* token) override {
        return AcceleratorKeyPressed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
        return AcceleratorKeyPressed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
        return ZoomFactorChanged.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override {
        return ZoomFactorChanged.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override { return (*out = zoom), S_OK; }
    // As the runtime: a new factor is told to ZoomFactorChanged, also one the program set.
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
        if (value == zoom) return S_OK;
        zoom = value;
        ZoomFactorChanged.raise(this, nullptr);
        return S_OK;
    }
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> AcceleratorKeyPressed;
    Handlers<ICoreWebView2ZoomFactorChangedEventHandler> ZoomFactorChanged;
    double zoom = 1.0;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        webview->AddRef();
        *out = webview.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override { return (bounds = value), S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override { return (visible = value), S_OK; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return ++focused, S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return (closed = true), S_OK; }
    ComPtr<WebView> webview = make<WebView>();
    RECT bounds{};
    BOOL visible = FALSE;
    int focused = 0;
    bool closed = false;
};

class Environment final : public Object<webview2_stubs::StubICoreWebView2Environment, IID_ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override;
    // Finishes the oldest controller that waits: made (and answered), or failed.
    ComPtr<Controller> finish_controller(HRESULT result = S_OK);
    std::vector<ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>> controllers_waiting;
    std::vector<HWND> controller_parents;
    std::vector<ComPtr<Controller>> made;  // the controllers it made, oldest first
};

// What the exported loader functions answer and what the engine asked of them.
struct Runtime {
    bool installed = true;
    bool with_source_kinds = true;  // the web views it makes have ICoreWebView2_22
    HRESULT environment_call = S_OK;  // what CreateCoreWebView2EnvironmentWithOptions answers at once
    std::vector<std::wstring> data_folders;
    std::vector<ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>> environments_waiting;
    // Finishes the oldest environment that waits: made, or failed.
    ComPtr<Environment> finish_environment(HRESULT result = S_OK);
};
Runtime& runtime();

}  // namespace fake_webview2
