// Which document of a window's page acts: see activation.h.
#include "activation.h"

#include <algorithm>
#include <set>

#include <jsc/jsc.h>

#include "gtk_backend.h"
#include "page_scripts.h"

namespace shell::gtk {

// What the frames of the shown page have reported since its load committed.
struct ActivationReports {
    UserActivation latest;
    std::set<std::string, std::less<>> frame_origins;
};

template <>
void PartDelete<ActivationReports>::operator()(ActivationReports* reports) const {
    delete reports;
}

ActivationReports& WebWindow::activation_reports() { return made(activation_reports_); }

namespace {

constexpr const char* activation_channel = "activation";
// The address each web view last committed, kept on the view: it is the view's, not the window's
// (a window holds several views, and swaps them), and goes with the view.
constexpr const char* committed_key = "shell-committed-address";

using Reports = ActivationReports;

Reports* reports_of(WebWindow& window) { return &window.activation_reports(); }

void on_activation(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    Reports* reports = reports_of(window);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!reports || !jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    const std::string_view report = text.get() ? text.get() : "";
    if (report.starts_with("present ")) {
        reports->frame_origins.emplace(report.substr(8));
        return;
    }
    const bool top = report.starts_with("top ");
    if (!top && !report.starts_with("frame ")) return;
    const std::string origin(report.substr(top ? 4 : 6));
    // A frame the user acts in is there, also when its first report was lost with an earlier
    // page of the same view.
    if (!top) reports->frame_origins.insert(origin);
    reports->latest = UserActivation{.top = top, .origin = origin, .at = g_get_monotonic_time()};
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    note_committed_address(web_view);
    // What the user did in the document left, and the frames it held, are not the new one's.
    *reports_of(*static_cast<WebWindow*>(data)) = {};
}

}  // namespace

void note_committed_address(WebKitWebView* web_view) {
    const gchar* uri = webkit_web_view_get_uri(web_view);
    g_object_set_data_full(G_OBJECT(web_view), committed_key, g_strdup(uri ? uri : ""), g_free);
}

void forget_activation_reports(WebWindow& window) { *reports_of(window) = {}; }

void connect_activation_reports(WebWindow& window) {
    (void)window.activation_reports();
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.web_view());
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content, activation_channel,
                                                                               shell_script_world)) {
        return;
    }
    WebKitUserScript* script = webkit_user_script_new_for_world(
        activation_script().data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        shell_script_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = std::string("script-message-received::") + activation_channel;
    window.connect(content, signal.c_str(), G_CALLBACK(on_activation));
}

void connect_committed_address(WebWindow& window) {
    window.connect(window.web_view(), "load-changed", G_CALLBACK(on_load_changed));
}

std::optional<UserActivation> recent_activation(WebWindow& window, gint64 lifetime) {
    const Reports* reports = reports_of(window);
    if (!reports) return std::nullopt;
    const UserActivation& latest = reports->latest;
    if (latest.at == 0 || g_get_monotonic_time() - latest.at > lifetime) return std::nullopt;
    return latest;
}

gint64 last_activation_at(WebWindow& window) {
    const Reports* reports = reports_of(window);
    return reports ? reports->latest.at : 0;
}

bool page_holds_other_origins(WebWindow& window) {
    const Reports* reports = reports_of(window);
    if (!reports) return false;
    auto top = committed_address(window.web_view());
    const std::string top_origin = top ? top->origin() : "null";
    return std::ranges::any_of(reports->frame_origins, [&](const std::string& origin) {
        return origin == "null" || origin != top_origin;
    });
}

std::string origin_of(std::string_view address) {
    auto parsed = url::Url::parse(address);
    return parsed ? parsed->origin() : "null";
}

std::optional<url::Url> committed_address(WebKitWebView* web_view) {
    const auto* uri = static_cast<const gchar*>(g_object_get_data(G_OBJECT(web_view), committed_key));
    if (!uri) return std::nullopt;
    auto address = url::Url::parse(uri);
    if (!address) return std::nullopt;
    return std::move(*address);
}

}  // namespace shell::gtk
