// The navigation and new-window hooks of a window's web view.
//
// The navigation hook decides and acts (it may hand an address to the browser), so it is asked
// exactly once for every top-level navigation, and never for the loads of frames inside a page.
// WebKit asks for a navigation decision for top-level and frame navigations alike and can't
// tell them apart at that moment; only the later response decision knows whether a load is the
// main frame's main resource. The arrangement:
//
//  1. At navigation time the hook is asked for
//     - the shell's own loads: navigate() asks the hook before it hands the address to the web
//       view, and the web view's decision then lets that address through unasked;
//     - addresses of schemes without a response (about:, blob:, data:, file:, javascript:,
//       mailto:, the app's own deep-link scheme, ...): they can only be decided now;
//     - link clicks and form submissions made by the user, back/forward and reload: these are
//       taken as top-level.
//     A load the hook allows here is remembered, so that its response goes through unasked.
//  2. Every other navigation of a scheme with a response (http, https, the built-in and command
//     schemes) is let go: script-driven location changes, redirects, and every load of a frame.
//     When its response arrives the decision knows the frame: the main frame's main resource
//     is put to the hook (a refusal cancels it, so the window never shows that page), a frame's
//     load goes through without the hook. A main-frame load that fails before any response
//     (an address that can't be reached) is put to the hook then, so that an outside address
//     still reaches the browser; the window shows no error page for an address the hook refused.
//
// A frame of an outside site inside a page therefore loads in place and never reaches the hook,
// and a top-level navigation never shows a page the hook refused.
#include <algorithm>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

// Loads of these schemes end in a response, where the main frame can be told from a frame.
bool has_response(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == builtin_scheme || scheme == ipc_scheme;
}

// Entries older than this many loads of the main frame are forgotten.
constexpr std::size_t max_entries = 32;

void remember(std::vector<NavigationState::Entry>& entries, NavigationState& state, std::string uri) {
    entries.push_back({std::move(uri), state.next_sequence++});
    if (entries.size() > max_entries) entries.erase(entries.begin());
}

bool take(std::vector<NavigationState::Entry>& entries, std::string_view uri) {
    auto it = std::ranges::find_if(entries, [&](const NavigationState::Entry& entry) { return entry.uri == uri; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
}

bool decided_at_navigation_time(WebKitNavigationAction* action, std::string_view scheme) {
    if (!has_response(scheme)) return true;
    if (webkit_navigation_action_is_redirect(action)) return false;
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return true;
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return webkit_navigation_action_is_user_gesture(action);
        default:
            return false;
    }
}

gboolean decide_navigation(WebWindow& window, WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    auto target = url::Url::parse(uri);
    if (!target) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    NavigationState& state = window.navigation;
    const bool redirect = webkit_navigation_action_is_redirect(action);

    // navigate() asked the hook already.
    if (!redirect && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        take(state.shell_started, target->href())) {
        if (has_response(target->scheme())) remember(state.decided, state, uri);
        webkit_policy_decision_use(decision);
        return TRUE;
    }

    if (!decided_at_navigation_time(action, target->scheme())) {
        // Decided when the response shows which frame the load is for.
        remember(state.deferred, state, uri);
        webkit_policy_decision_use(decision);
        return TRUE;
    }

    // The decision may outlive this call while the hook runs (the hook may navigate, or even
    // close the window): keep it, and the window's label, and look the window up again after.
    g_object_ref(decision);
    GtkBackend* backend = window.backend;
    const std::string label = window.label;
    const bool allowed = ask_navigation_hook(window, uri);
    WebWindow* still = backend->find_window(label);
    if (allowed) {
        if (still && has_response(target->scheme())) remember(still->navigation.decided, still->navigation, uri);
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    g_object_unref(decision);
    return TRUE;
}

gboolean decide_response(WebWindow& window, WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const gchar* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    const std::string uri = raw ? raw : "";
    // Answered when it was asked for: WebKit's own handling of the response follows.
    if (take(window.navigation.decided, uri)) return FALSE;
    (void)take(window.navigation.deferred, uri);
    // A frame's load is the page's own.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;

    g_object_ref(decision);
    const bool allowed = ask_navigation_hook(window, uri);
    if (!allowed) webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
    return allowed ? FALSE : TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decide_navigation(window, decision);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(window, decision);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        default:
            // A new window is asked for through "create", where the new-window hook answers.
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!raw || !*raw || !window.config.on_new_window) return nullptr;
    auto target = url::Url::parse(raw);
    if (!target) return nullptr;
    auto hook = window.config.on_new_window;
    hook(*target);
    // The shell never creates the window.
    return nullptr;
}

// The main frame's load failed. One that was let go at navigation time and never got a response
// has not met the hook yet: it meets it now.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    if (!failing_uri || !take(window.navigation.deferred, failing_uri)) return FALSE;
    // Another navigation or the hook itself ended this one: nothing to decide.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR) {
        return FALSE;
    }
    const bool allowed = ask_navigation_hook(window, failing_uri);
    // An allowed address shows WebKit's error page; a refused one shows nothing of its own.
    return allowed ? FALSE : TRUE;
}

// A built-in page starts afresh at every load, also when the history goes back to it: a page
// restored from the back-forward cache would go on from where it was left (a start screen whose
// check ended long ago). The cache is off while the window shows a built-in page, which is when
// WebKit decides whether to keep the page it leaves, and on for every other page.
void keep_builtin_pages_out_of_history_cache(WebKitWebView* web_view) {
    const gchar* raw = webkit_web_view_get_uri(web_view);
    auto shown = url::Url::parse(raw ? raw : "");
    const bool builtin = shown && shown->scheme() == builtin_scheme;
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    if (static_cast<bool>(webkit_settings_get_enable_page_cache(settings)) == builtin) {
        webkit_settings_set_enable_page_cache(settings, builtin ? FALSE : TRUE);
    }
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    auto& state = window.navigation;
    if (event == WEBKIT_LOAD_FINISHED) {
        ++window.finished_loads;
    } else if (event == WEBKIT_LOAD_STARTED) {
        state.load_started_at = state.next_sequence;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        // What was remembered before this load began belongs to loads that ended without a
        // response of their own (a page from the history cache, a jump within the page).
        auto stale = [&](const NavigationState::Entry& entry) { return entry.sequence < state.load_started_at; };
        std::erase_if(state.decided, stale);
        std::erase_if(state.shell_started, stale);
        std::erase_if(state.deferred, stale);
        keep_builtin_pages_out_of_history_cache(web_view);
    }
}

}  // namespace

bool ask_navigation_hook(WebWindow& window, std::string_view address) {
    if (!window.config.on_navigation) return true;
    auto target = url::Url::parse(address);
    if (!target) return false;
    auto hook = window.config.on_navigation;
    return hook(*target);
}

void note_shell_navigation(WebWindow& window, const url::Url& target) {
    remember(window.navigation.shell_started, window.navigation, target.href());
}

void connect_navigation(WebWindow& window) {
    GObject* web_view = G_OBJECT(window.web_view.get());
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), &window);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), &window);
}

}  // namespace shell::gtk
