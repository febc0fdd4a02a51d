// The web context's own schemes: the built-in pages on app://localhost/ and the command
// transport on ipc://localhost/<command>.
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <libsoup/soup.h>

#include <shell/assets.h>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

// How often a web process looks at its memory use against the limit, in seconds. Each look
// reads the process's whole memory map (about 15 ms for the web app's process), and it goes on
// while the window is hidden to the tray: every 2 s it was ten times the idle CPU of a bare web
// view. The engine's own interval of 30 s costs what the bare web view pays; a page that
// allocates without end is still ended, within 30 s instead of 2.
constexpr double memory_poll_interval_s = 30;

std::atomic<guint> memory_limit_override_mib{0};

constexpr gsize read_chunk = 64 * 1024;

std::string percent_decoded(std::string_view text) {
    GCharPtr decoded(g_uri_unescape_string(std::string(text).c_str(), nullptr));
    if (!decoded) return {};
    return decoded.get();
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
    const gsize length = body.size();
    auto* copy = new std::string(std::move(body));
    GBytesPtr bytes(g_bytes_new_with_free_func(copy->data(), copy->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, copy));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string text) {
    finish(request, status, "text/plain; charset=utf-8", std::move(text), {});
}

// ---------------------------------------------------------------------------------------------
// app://localhost/<file>

void on_builtin_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& backend = *static_cast<GtkBackend*>(data);
    auto address = url::Url::parse(webkit_uri_scheme_request_get_uri(request));
    if (!address || address->hostname() != builtin_host) {
        finish_text(request, 404, "Not found");
        return;
    }
    const AssetResponse asset = serve_builtin(backend.context().assets, percent_decoded(address->pathname()));
    std::vector<std::pair<std::string, std::string>> headers;
    if (!asset.content_policy.empty()) headers.emplace_back("Content-Security-Policy", asset.content_policy);
    headers.emplace_back("Cache-Control", "no-store");
    std::string content_type = asset.mime_type;
    if (content_type.starts_with("text/") && content_type.find("charset") == std::string::npos) {
        content_type += "; charset=utf-8";
    }
    finish(request, asset.status, content_type, asset.body, headers);
}

// ---------------------------------------------------------------------------------------------
// ipc://localhost/<command>

struct IpcCall {
    detail::Lifeline<GtkBackend> backend;
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body_stream;
    detail::IpcRequest ipc;
};

void answer_ipc(std::unique_ptr<IpcCall> call) {
    auto backend = call->backend.lock();
    if (!backend) {
        finish_text(call->request.get(), 503, "The application has ended.");
        return;
    }
    AppHandle app = backend->handle();
    // A command that waits for a peer answers later; the request is kept until then and
    // finished on the main thread, whichever thread the answer comes on.
    std::shared_ptr<WebKitURISchemeRequest> request(retain(call->request.get()).release(), g_object_unref);
    backend->router().handle(app, call->ipc, [request, lifeline = call->backend](detail::IpcResponse answer) {
        // Once the application has ended there is nobody left to answer.
        (void)lifeline.run([request, answer = std::move(answer)](GtkBackend&) mutable {
            finish(request.get(), answer.status, answer.content_type, std::move(answer.body), answer.headers);
        });
    });
}

void read_body(std::unique_ptr<IpcCall> call);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<IpcCall> call(static_cast<IpcCall*>(data));
    ErrorSlot error;
    GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
    if (!chunk) {
        finish_text(call->request.get(), 400, std::string("The request couldn't be read: ") + error.message());
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
    if (size == 0) {
        answer_ipc(std::move(call));
        return;
    }
    if (call->ipc.body.size() + size > detail::max_command_body) {
        // No more of it is read, and none of it parsed: the router refuses the call (after its
        // permission check, so that a caller who may not call the command learns nothing more).
        call->ipc.body_past_limit = true;
        std::string().swap(call->ipc.body);
        answer_ipc(std::move(call));
        return;
    }
    call->ipc.body.append(bytes, size);
    read_body(std::move(call));
}

void read_body(std::unique_ptr<IpcCall> call) {
    GInputStream* stream = call->body_stream.get();
    g_input_stream_read_bytes_async(stream, read_chunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, call.release());
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& backend = *static_cast<GtkBackend*>(data);
    auto address = url::Url::parse(webkit_uri_scheme_request_get_uri(request));
    if (!address || address->hostname() != "localhost") {
        finish_text(request, 404, "Not found");
        return;
    }
    auto call = std::make_unique<IpcCall>();
    call->backend = detail::Lifeline(backend);
    call->request = retain(request);

    std::string path = address->pathname();
    if (path.starts_with('/')) path.erase(0, 1);
    call->ipc.command = percent_decoded(path);
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    call->ipc.method = method ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        const char* origin = soup_message_headers_get_one(headers, "Origin");
        call->ipc.origin = origin ? origin : "";
    }
    if (WebWindow* window = backend.find_window(webkit_uri_scheme_request_get_web_view(request))) {
        call->ipc.window_label = window->label();
    }
    call->body_stream = adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!call->body_stream) {
        answer_ipc(std::move(call));
        return;
    }
    read_body(std::move(call));
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(GtkBackend& backend) {
    // A page can allocate without end: its web process is ended past the memory limit, and the
    // window recovers as from a crash. The limit is part of the context as it is made.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, web_process_memory_limit_mib());
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    webkit_memory_pressure_settings_set_poll_interval(memory, memory_poll_interval_s);
    auto context = make_persistent_web_context(backend.config().identifier, memory);
    webkit_memory_pressure_settings_free(memory);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    const std::string builtin(builtin_scheme);
    const std::string ipc(ipc_scheme);
    // Built-in pages are a secure context of their own, out of reach of the pages of other
    // schemes: no page from elsewhere may load, frame or open one (the shell itself may).
    webkit_security_manager_register_uri_scheme_as_secure(security, builtin.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, builtin.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, builtin.c_str());
    // The command transport is reached with fetch from any page; the router decides who may.
    webkit_security_manager_register_uri_scheme_as_secure(security, ipc.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc.c_str());
    webkit_web_context_register_uri_scheme(context.get(), builtin.c_str(), on_builtin_request, &backend, nullptr);
    webkit_web_context_register_uri_scheme(context.get(), ipc.c_str(), on_ipc_request, &backend, nullptr);
    connect_downloads(backend, context.get());
    return context;
}

void set_web_process_memory_limit(guint mib) { memory_limit_override_mib = mib; }

guint web_process_memory_limit_mib() {
    if (guint chosen = memory_limit_override_mib.load()) return chosen;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return max_web_process_memory_mib;
    const unsigned long long machine_mib = static_cast<unsigned long long>(pages) * page_size / (1024 * 1024);
    return static_cast<guint>(std::clamp<unsigned long long>(machine_mib / 2, 256, max_web_process_memory_mib));
}

WebKitWebContext* GtkBackend::web_context() {
    if (!web_context_) web_context_ = make_web_context(*this);
    return web_context_.get();
}

}  // namespace shell::gtk
