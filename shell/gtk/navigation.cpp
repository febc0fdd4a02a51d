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
//     - addresses of schemes without a response (about:, javascript:, file:, mailto:, the app's
//       own deep-link scheme, ...): they can only be decided now;
//     - link clicks made by the user, every form submission, back/forward and reload: these are
//       taken as top-level, except a click on a link inside a frame for that frame, and a
//       form's submission for a frame, which a script of the shell's own (in a world of its
//       own, out of the pages' reach) reports as they happen; so a form's fields never reach an
//       address that the hook refuses for the window;
//     - whatever the window's decide_at_once says must be decided at once (the desktop sign-in,
//       which must never be left to the response of the address it replaces).
//     A load the hook allows here is remembered, so that its response goes through unasked.
//  2. Every other navigation of a scheme with a response (http, https, data, blob, the built-in
//     and command schemes) is let go: script-driven location changes, redirects, and every load
//     of a frame. When its response arrives the decision knows the frame: the main frame's main
//     resource is put to the hook (a refusal cancels it, so the window never shows that page), a
//     frame's load goes through without the hook. A main-frame load that fails before any
//     response (an address that can't be reached) is put to the hook then, so that an outside
//     address still reaches the browser; the window shows no error page for an address the hook
//     refused.
//
// A frame of an outside site inside a page therefore loads in place and never reaches the hook,
// and a top-level navigation never shows a page the hook refused.
//
// Handing an address to the system (the opener) is for the user to start: a hook asked about a
// load or a new window that no click, key or touch of the user in the page started can't do it
// (handover_barred()), and one gesture hands over at most one address. WebKit's own gesture flag
// is followed by a spent-or-not token of the window, set by the user's input on the web view
// and spent by the first load or new window that comes with the flag.
#include <algorithm>
#include <optional>

#include <jsc/jsc.h>

#include "gtk_backend.h"
#include "page_scripts.h"

namespace shell::gtk {

namespace {

// Inline documents (a data: address, a blob a script made) have a response like a fetched page,
// and a frame shows them in place; at top level the hook judges them when they arrive.
bool is_inline_content(std::string_view scheme) { return scheme == "data" || scheme == "blob"; }

// Loads of these schemes end in a response, where the main frame can be told from a frame.
bool has_response(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == builtin_scheme || scheme == ipc_scheme ||
           is_inline_content(scheme);
}

// How long the user's gesture lasts for a hand-over (a click handler that first waits for an
// answer still counts as the click's).
constexpr gint64 gesture_lifetime_us = 5 * G_USEC_PER_SEC;

using Kept = NavigationState::Kept;

Initiator page_initiator(NavigationState& state, WebKitNavigationAction* action) {
    const auto type = webkit_navigation_action_get_navigation_type(action);
    if (type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
        // A page's own location.reload() or history.back() looks the same: only a step the
        // window noted for a key or button of the user counts as the user's.
        if (state.take_user_history_step(gesture_lifetime_us)) return Initiator::PageWithGesture;
    }
    const bool gesture = webkit_navigation_action_is_user_gesture(action) && state.spend_gesture(gesture_lifetime_us);
    return gesture ? Initiator::PageWithGesture : Initiator::PageWithoutGesture;
}

gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WebWindow*>(data)->navigation().note_user_input();
    return FALSE;
}

// Entries older than this many loads of the main frame are forgotten.
constexpr std::size_t max_entries = 32;

// A form's address as its submission may change it: a GET form's fields replace the query.
std::string without_query(const url::Url& address) {
    const std::string& href = address.href();
    const std::size_t end = std::min(href.find('?'), href.find('#'));
    return href.substr(0, end);
}

// Whether the window's decide_at_once wants this address decided now.
bool wanted_at_once(const WebWindow& window, std::string_view uri) {
    if (!window.config().decide_at_once) return false;
    auto target = url::Url::parse(uri);
    if (!target) return false;
    auto ask = window.config().decide_at_once;
    return ask(*target);
}

bool decided_at_navigation_time(WebWindow& window, WebKitNavigationAction* action, std::string_view scheme,
                                std::string_view uri) {
    if (is_inline_content(scheme)) return false;
    if (!has_response(scheme)) return true;
    if (webkit_navigation_action_is_redirect(action)) return wanted_at_once(window, uri);
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return true;
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            if (webkit_navigation_action_is_user_gesture(action)) {
                // A click inside a frame on a link for that frame is the frame's own.
                return !window.navigation().take(Kept::FrameLinks, uri) || wanted_at_once(window, uri);
            }
            return wanted_at_once(window, uri);
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: {
            // A form is decided before its request leaves, so that its fields never reach an
            // address the hook refuses, unless it was reported as a frame's own.
            auto address = url::Url::parse(uri);
            return !address || !window.navigation().take(Kept::FrameForms, without_query(*address)) ||
                   wanted_at_once(window, uri);
        }
        default:
            return wanted_at_once(window, uri);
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
    NavigationState& state = window.navigation();
    const bool redirect = webkit_navigation_action_is_redirect(action);

    // navigate() asked the hook already.
    if (!redirect && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        state.take(Kept::ShellStarted, target->href())) {
        if (has_response(target->scheme())) state.remember(Kept::Decided, uri);
        webkit_policy_decision_use(decision);
        return TRUE;
    }

    const Initiator initiator = page_initiator(state, action);
    bool decided_now = decided_at_navigation_time(window, action, target->scheme(), target->href());
    if (decided_now && initiator == Initiator::PageWithoutGesture && has_response(target->scheme()) &&
        wanted_at_once(window, target->href())) {
        // One such decision a document: a frame that keeps moving itself to a sign-in address
        // can't start a hand-over each time.
        if (!state.spend_ungestured_at_once()) decided_now = false;
    }
    if (!decided_now) {
        // Decided when the response shows which frame the load is for.
        state.remember(Kept::Deferred, uri, initiator == Initiator::PageWithGesture);
        webkit_policy_decision_use(decision);
        return TRUE;
    }

    // The decision may outlive this call while the hook runs (the hook may navigate, or even
    // close the window): keep it, and the window's label, and look the window up again after.
    auto kept = retain(decision);
    GtkBackend& backend = window.backend();
    const std::string label = window.label();
    const bool allowed = window.ask_navigation_hook(uri, initiator);
    WebWindow* still = backend.find_window(label);
    if (allowed) {
        if (still && has_response(target->scheme())) still->navigation().remember(Kept::Decided, uri);
        webkit_policy_decision_use(kept.get());
    } else {
        webkit_policy_decision_ignore(kept.get());
    }
    return TRUE;
}

gboolean decide_response(WebWindow& window, WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const gchar* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    const std::string uri = raw ? raw : "";
    // Answered when it was asked for: WebKit's own handling of the response follows.
    if (window.navigation().take(Kept::Decided, uri)) return FALSE;
    auto deferred = window.navigation().take(Kept::Deferred, uri);
    // A frame's load is the page's own.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;

    auto kept = retain(decision);
    const bool allowed = window.ask_navigation_hook(
        uri, deferred && deferred->gesture ? Initiator::PageWithGesture : Initiator::PageWithoutGesture);
    if (!allowed) webkit_policy_decision_ignore(kept.get());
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

// A request for a window without an address of its own to go to.
bool is_blank_request(const gchar* raw) {
    if (!raw || !*raw) return true;
    auto target = url::Url::parse(raw);
    return target && target->scheme() == "about" && target->pathname() == "blank";
}

std::string_view without_fragment(const url::Url& address) {
    return std::string_view(address.href()).substr(0, address.href().find('#'));
}

// A request for a window of the page's own address and an empty fragment (`window.open('#')`)
// is how some pages ask for a window to give its address later, as a blank one: in the window
// it would change nothing, where a browser shows a copy of the page until then. (One for a
// part of the page, `#section`, goes to the hook as any other.)
bool is_placeholder_request(const WebWindow& window, const url::Url& target) {
    if (target.fragment() != std::string_view()) return false;
    auto shown = window.current_url();
    return shown && is_web_address(*shown) &&
           without_fragment(*shown) == without_fragment(target);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    if (!window.config().on_new_window) return nullptr;
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const Initiator initiator = page_initiator(window.navigation(), action);
    // A blank window is the page's to address later; no page gets one by itself.
    const bool gesture = initiator == Initiator::PageWithGesture;
    if (is_blank_request(raw)) return gesture ? open_blank_window(window) : nullptr;
    auto target = url::Url::parse(raw);
    if (!target) return nullptr;
    if (gesture && is_placeholder_request(window, *target)) return open_blank_window(window, target->href());
    window.ask_new_window_hook(*target, initiator);
    // The shell never creates the window.
    return nullptr;
}

// The main frame's load failed. One that was let go at navigation time and never got a response
// has not met the hook yet: it meets it now.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    if (!failing_uri) return FALSE;
    auto deferred = window.navigation().take(Kept::Deferred, failing_uri);
    if (!deferred) return FALSE;
    // Another navigation or the hook itself ended this one: nothing to decide.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR) {
        return FALSE;
    }
    const bool allowed = window.ask_navigation_hook(
        failing_uri, deferred->gesture ? Initiator::PageWithGesture : Initiator::PageWithoutGesture);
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
    NavigationState& state = window.navigation();
    if (event == WEBKIT_LOAD_FINISHED) {
        state.load_finished();
    } else if (event == WEBKIT_LOAD_STARTED) {
        state.load_started();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        state.load_committed();
        keep_builtin_pages_out_of_history_cache(web_view);
    }
}

// Clicks of the user inside a frame on a link for that frame, reported from a world of the
// shell's own, where the pages' scripts can neither see nor imitate the report. (A report could
// only ever postpone a click's decision to its response, which still judges the main frame.)
// The script is frame_link_script.js.
constexpr const char* frame_link_channel = "frameLink";

void on_frame_link(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    const std::string_view report = text.get() ? text.get() : "";
    const bool form = report.starts_with("form ");
    if (!form && !report.starts_with("link ")) return;
    auto address = url::Url::parse(report.substr(5));
    if (!address) return;
    if (form) {
        window.navigation().remember(Kept::FrameForms, without_query(*address));
    } else {
        window.navigation().remember(Kept::FrameLinks, address->href());
    }
}

}  // namespace

void connect_frame_link_reports(WebWindow& window) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.web_view());
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content, frame_link_channel,
                                                                               shell_script_world)) {
        return;
    }
    WebKitUserScript* script = webkit_user_script_new_for_world(
        frame_link_script().data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        shell_script_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The reports stop with the window.
    const std::string signal = std::string("script-message-received::") + frame_link_channel;
    window.connect(content, signal.c_str(), G_CALLBACK(on_frame_link));
}

bool WebWindow::ask_navigation_hook(std::string_view address, Initiator initiator) {
    if (!config_.on_navigation) return true;
    auto target = url::Url::parse(address);
    if (!target) return false;
    auto hook = config_.on_navigation;
    return backend_.run_hook(initiator != Initiator::PageWithoutGesture, [&] { return hook(*target); });
}

void WebWindow::ask_new_window_hook(const url::Url& target, Initiator initiator) {
    if (!config_.on_new_window) return;
    GtkBackend& backend = backend_;
    const std::string own_label = label();
    navigation_.page_asks_for(target.href());
    auto hook = config_.on_new_window;
    backend.run_hook(initiator == Initiator::PageWithGesture, [&] { hook(target); });
    if (WebWindow* still = backend.find_window(own_label)) still->navigation_.page_request_over();
}

// ---------------------------------------------------------------------------------------------
// What the arrangement remembers of the shown web view.

std::vector<NavigationState::Entry>& NavigationState::list(Kept kept) {
    switch (kept) {
        case Kept::ShellStarted:
            return shell_started_;
        case Kept::Decided:
            return decided_;
        case Kept::Deferred:
            return deferred_;
        case Kept::FrameLinks:
            return frame_links_;
        case Kept::FrameForms:
            break;
    }
    return frame_forms_;
}

void NavigationState::remember(Kept kept, std::string uri, bool gesture) {
    std::vector<Entry>& entries = list(kept);
    entries.push_back({std::move(uri), next_sequence_++, gesture});
    if (entries.size() > max_entries) entries.erase(entries.begin());
}

std::optional<NavigationState::Entry> NavigationState::take(Kept kept, std::string_view uri) {
    std::vector<Entry>& entries = list(kept);
    auto it = std::ranges::find_if(entries, [&](const Entry& entry) { return entry.uri == uri; });
    if (it == entries.end()) return std::nullopt;
    Entry entry = std::move(*it);
    entries.erase(it);
    return entry;
}

const NavigationState::Entry* NavigationState::find(Kept kept, std::string_view uri) const {
    const std::vector<Entry>& entries = list(kept);
    auto it = std::ranges::find_if(entries, [&](const Entry& entry) { return entry.uri == uri; });
    return it == entries.end() ? nullptr : &*it;
}

// The window's gesture token: true once for each click, key or touch of the user.
bool NavigationState::spend_gesture(gint64 lifetime_us) {
    const bool fresh = gesture_at_ != 0 && g_get_monotonic_time() - gesture_at_ < lifetime_us;
    gesture_at_ = 0;
    return fresh;
}

bool NavigationState::take_user_history_step(gint64 lifetime_us) {
    const bool noted = user_history_step_at_ != 0 && g_get_monotonic_time() - user_history_step_at_ < lifetime_us;
    user_history_step_at_ = 0;
    return noted;
}

bool NavigationState::spend_ungestured_at_once() {
    if (ungestured_at_once_spent_) return false;
    ungestured_at_once_spent_ = true;
    return true;
}

void NavigationState::load_committed() {
    auto stale = [&](const Entry& entry) { return entry.sequence < load_started_at_; };
    for (Kept kept : {Kept::Decided, Kept::ShellStarted, Kept::Deferred, Kept::FrameLinks, Kept::FrameForms}) {
        std::erase_if(list(kept), stale);
    }
    ungestured_at_once_spent_ = false;
}

bool NavigationState::take_page_request(std::string_view uri) {
    if (opened_by_page_ != uri) return false;
    opened_by_page_.reset();
    return true;
}

void NavigationState::restart() {
    const int finished = finished_loads_;
    *this = NavigationState{};
    finished_loads_ = finished;
}

void WebWindow::note_user_history_step() { navigation_.note_user_history_step(); }

bool WebWindow::load_as_page(const url::Url& target) {
    // A built-in page (the start screen) hands over to the web by the shell's own loads.
    auto shown = current_url();
    if (!shown || !is_web_address(*shown)) return false;
    // The hook has allowed it already, as for the shell's own loads.
    navigation_.remember(Kept::ShellStarted, target.href());
    // A script of the shell's own world moves the page's document, which is then the initiator
    // of the load, with the document's referrer policy; the page's scripts can't change the
    // world's location object.
    const std::string script = "location.assign(" + Json(target.href()).dump(-1, ' ', true) + ");";
    webkit_web_view_evaluate_javascript(web_view(), script.c_str(), static_cast<gssize>(script.size()),
                                        shell_script_world, nullptr, nullptr, nullptr, nullptr);
    return true;
}

void WebWindow::load(const url::Url& target) {
    if (navigation_.take_page_request(target.href()) && load_as_page(target)) return;
    leave_unresponsive_page();
    // The web app's first page may come in a view of its own (view_swap.h); a hand-over
    // under way goes on with this load (load_failure.cpp).
    views_.load(target);
    carry_handover_to(target);
    navigation_.remember(Kept::ShellStarted, target.href());
    webkit_web_view_load_uri(web_view(), target.href().c_str());
}

void WebWindow::connect_navigation() {
    GObject* view = G_OBJECT(web_view());
    connect(view, "decide-policy", G_CALLBACK(on_decide_policy));
    connect(view, "create", G_CALLBACK(on_create));
    connect(view, "load-changed", G_CALLBACK(on_load_changed));
    connect(view, "load-failed", G_CALLBACK(on_load_failed));
    // The user's own input: what lets a page hand one address to the system.
    connect(view, "button-press-event", G_CALLBACK(on_user_input));
    connect(view, "key-press-event", G_CALLBACK(on_user_input));
    connect(view, "touch-event", G_CALLBACK(on_user_input));
}

}  // namespace shell::gtk
