// Permission requests of pages: the window's on_permission_request hook says whether the user
// may be asked at all; the window asks in a bar above the page ("app.tovenmark.com wants to use
// your microphone." Allow / Deny) that floats over the top of the page (it never moves the page
// nor changes its size), and the user's answer holds for that origin until the program
// ends. Without a hook, and for what the hook refuses, the request is refused without a question.
//
// Which document asks: WebKit's requests name none, and the web view's address is the one a load
// is going to once it has begun (an outside page that starts a load of the server would ask in
// the server's name). So a request is the top document's, by the address its load committed,
// except a request that needs the user's act in the document that makes it, reading the
// clipboard: that one is the document's the user last acted in, which a script of the shell's own
// reports from every frame (activation.h). A frame of another origin that the user clicked asks
// as itself: the hook judges its origin, and the question names it.
//
// Camera, microphone, screen sharing and location are features of the permissions policy that
// only the page's own origin has unless the page delegates them to a frame (its allow
// attribute), and WebKit refuses them in the frame before any request reaches the window. A
// delegated frame asks as the page that delegated, which is how browsers word such questions too.
//
// The notifications of pages are the notification service's (its page script stands in for
// the engine's own), so their requests are left to WebKit as before.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <shell/detail/permission_questions.h>

#include "activation.h"
#include "gtk_backend.h"

namespace shell::gtk {

namespace {

using Kind = PermissionRequest::Kind;

using detail::Capability;
using detail::capabilities_of;
using detail::permission_question;

std::optional<Kind> kind_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return Kind::Screen;
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        if (audio && video) return Kind::CameraAndMicrophone;
        if (video) return Kind::Camera;
        if (audio) return Kind::Microphone;
        return Kind::Other;
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return Kind::Clipboard;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Kind::Location;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return Kind::PointerLock;
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return Kind::DeviceInfo;
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return Kind::MediaKeys;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return std::nullopt;
    return Kind::Other;
}

struct Question {
    std::function<void(bool allowed)> settle;
    std::string origin;
    std::string host;
    std::vector<Capability> capabilities;
};

struct Prompts {
    GtkWidget* view_area = nullptr;  // the bar goes right above it
    // Made when the first question is shown (most runs ask none), then owned by its container.
    GtkWidget* bar = nullptr;
    GtkWidget* label = nullptr;
    std::deque<Question> waiting;  // the first is the one the bar shows
    WebWindow::QuestionToken asking;  // while the bar asks: the page waits for the user
    std::map<std::pair<std::string, Capability>, bool> answers;  // per origin, for this run
};

}  // namespace

// The window's prompts, which it owns.
struct PermissionPrompts : Prompts {};

template <>
void PartDelete<PermissionPrompts>::operator()(PermissionPrompts* prompts) const {
    delete prompts;
}

PermissionPrompts& WebWindow::permission_prompts() {
    PermissionPrompts& prompts = made(permission_prompts_);
    prompts.view_area = view_area();
    return prompts;
}

namespace {

Prompts& prompts_of(WebWindow& window) { return window.permission_prompts(); }

// Answers the question from what the user said before, when that covers it: a refusal of any of
// its capabilities refuses it, an agreement to all of them grants it. The capabilities left
// over are the ones to ask about.
std::optional<bool> answered_before(const Prompts& prompts, Question& question) {
    std::vector<Capability> open;
    for (Capability capability : question.capabilities) {
        auto it = prompts.answers.find({question.origin, capability});
        if (it == prompts.answers.end()) {
            open.push_back(capability);
        } else if (!it->second) {
            return false;
        }
    }
    if (open.empty()) return true;
    question.capabilities = std::move(open);
    return std::nullopt;
}

std::function<void(bool)> settle(WebKitPermissionRequest* request) {
    std::shared_ptr<WebKitPermissionRequest> held(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)),
                                                  [](WebKitPermissionRequest* kept) { g_object_unref(kept); });
    return [held](bool allowed) {
        if (allowed) {
            webkit_permission_request_allow(held.get());
        } else {
            webkit_permission_request_deny(held.get());
        }
    };
}

void on_response(GtkInfoBar*, gint response, gpointer data);

void make_bar(Prompts& prompts);

// Shows the first waiting question, after answering those that earlier answers cover.
void show_next(Prompts& prompts) {
    while (!prompts.waiting.empty()) {
        Question& next = prompts.waiting.front();
        if (auto known = answered_before(prompts, next)) {
            auto answer = std::move(next.settle);
            prompts.waiting.pop_front();
            answer(*known);
            continue;
        }
        if (!prompts.bar) make_bar(prompts);
        gtk_label_set_text(GTK_LABEL(prompts.label), permission_question(next.host, next.capabilities).c_str());
        show_bar_over_page(prompts.bar);
        return;
    }
    if (prompts.bar) gtk_widget_hide(prompts.bar);
    prompts.asking.reset();
}

void on_response(GtkInfoBar*, gint response, gpointer data) {
    auto& prompts = *static_cast<Prompts*>(data);
    if (prompts.waiting.empty()) return;
    Question answered = std::move(prompts.waiting.front());
    prompts.waiting.pop_front();
    const bool allowed = response == GTK_RESPONSE_ACCEPT;
    for (Capability capability : answered.capabilities) prompts.answers[{answered.origin, capability}] = allowed;
    answered.settle(allowed);
    show_next(prompts);
}

gboolean on_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    auto kind = kind_of(request);
    if (!kind) return FALSE;  // WebKit's own answer
    std::optional<url::Url> page = committed_address(web_view);
    if (*kind == Kind::Clipboard) {
        // The clipboard is read on the user's act: by the frame they acted in, when it was one.
        if (auto acted = recent_activation(window); acted && !acted->top) {
            auto frame = url::Url::parse(acted->origin);
            page = frame ? std::optional(std::move(*frame)) : std::nullopt;
        }
    }
    // The hook may close the window: what is needed of it afterwards is looked up again.
    GtkBackend& backend = window.backend();
    const std::string label = window.label();
    PermissionAnswer answer = PermissionAnswer::Refuse;
    if (page && window.config().on_permission_request) {
        auto hook = window.config().on_permission_request;
        answer = hook(PermissionRequest{.kind = *kind, .page = *page});
    }
    std::vector<Capability> capabilities = capabilities_of(*kind);
    // An opaque origin can't be told apart from another one, so nobody is asked on its behalf.
    if (answer != PermissionAnswer::AskUser || capabilities.empty() || page->origin() == "null") {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    WebWindow* still = backend.find_window(label);
    if (!still) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    Prompts& prompts = prompts_of(*still);
    if (!prompts.asking) prompts.asking = still->question_opened();
    prompts.waiting.push_back(Question{.settle = settle(request),
                                       .origin = page->origin(),
                                       .host = page->host(),
                                       .capabilities = std::move(capabilities)});
    if (prompts.waiting.size() == 1) show_next(prompts);
    return TRUE;
}

// What a page learns of its permissions (navigator.permissions.query) agrees with what a request
// would get: refused where the window wouldn't ask, the user's answer where there is one. The
// query names the origin of the frame that asks.
gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    const std::string_view name = webkit_permission_state_query_get_name(query);
    std::optional<Kind> kind;
    if (name == "microphone") kind = Kind::Microphone;
    if (name == "camera") kind = Kind::Camera;
    if (name == "geolocation") kind = Kind::Location;
    if (!kind) return FALSE;  // WebKit's own answer, for notifications too
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    GCharPtr text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    auto page = url::Url::parse(text ? text.get() : "");
    GtkBackend& backend = window.backend();
    const std::string label = window.label();
    PermissionAnswer answer = PermissionAnswer::Refuse;
    if (page && page->origin() != "null" && window.config().on_permission_request) {
        auto hook = window.config().on_permission_request;
        answer = hook(PermissionRequest{.kind = *kind, .page = *page});
    }
    WebWindow* still = backend.find_window(label);
    WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
    if (answer == PermissionAnswer::AskUser && still) {
        const Prompts& prompts = prompts_of(*still);
        auto it = prompts.answers.find({page->origin(), capabilities_of(*kind).front()});
        state = it == prompts.answers.end() ? WEBKIT_PERMISSION_STATE_PROMPT
                : it->second                ? WEBKIT_PERMISSION_STATE_GRANTED
                                            : WEBKIT_PERMISSION_STATE_DENIED;
    }
    webkit_permission_state_query_finish(query, state);
    return TRUE;
}

// Questions of a page that is gone are refused; its successor asks anew if it wants to.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& prompts = prompts_of(*static_cast<WebWindow*>(data));
    while (!prompts.waiting.empty()) {
        auto refuse = std::move(prompts.waiting.front().settle);
        prompts.waiting.pop_front();
        refuse(false);
    }
    if (prompts.bar) gtk_widget_hide(prompts.bar);
    prompts.asking.reset();
}

void make_bar(Prompts& prompts) {
    prompts.bar = gtk_info_bar_new_with_buttons("_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_widget_set_name(prompts.bar, "permission-prompt");
    gtk_info_bar_set_message_type(GTK_INFO_BAR(prompts.bar), GTK_MESSAGE_QUESTION);
    prompts.label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(prompts.label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(prompts.label), 0);
    gtk_widget_show(prompts.label);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(prompts.bar))), prompts.label);
    place_bar_over_page(prompts.view_area, prompts.bar);
    gtk_widget_set_no_show_all(prompts.bar, TRUE);  // shown only while it asks
    gtk_widget_hide(prompts.bar);

    g_signal_connect(prompts.bar, "response", G_CALLBACK(on_response), &prompts);
}

}  // namespace

void set_up_permission_prompts(WebWindow& window) {
    // Calls and meetings of the web app: camera, microphone, screen sharing and WebRTC. (The
    // window's web views share their settings.)
    WebKitSettings* settings = webkit_web_view_get_settings(window.web_view());
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_capabilities(settings, TRUE);

    (void)window.permission_prompts();
}

void ask_about_downloads(WebWindow& window, const url::Url& page, std::function<void(bool allowed)> answered) {
    if (page.origin() == "null") {
        answered(false);
        return;
    }
    Prompts& prompts = prompts_of(window);
    prompts.waiting.push_back(Question{.settle = std::move(answered),
                                       .origin = page.origin(),
                                       .host = page.host(),
                                       .capabilities = {Capability::downloads}});
    if (prompts.waiting.size() == 1) show_next(prompts);
}

void connect_permission_prompts(WebWindow& window) {
    WebKitWebView* web_view = window.web_view();
    window.connect(web_view, "permission-request", G_CALLBACK(on_permission_request));
    window.connect(web_view, "query-permission-state", G_CALLBACK(on_query_permission_state));
    window.connect(web_view, "load-changed", G_CALLBACK(on_load_changed));
}

}  // namespace shell::gtk
