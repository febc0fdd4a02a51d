// A window of the application: a GtkWindow showing one WebKitWebView at a time, with what the
// window does by itself (closing, its geometry for the window-state service, reloading a page
// whose web process died, the offer to wait for a page that doesn't answer) and everything it
// keeps: its other web views (view_swap.h), what the navigation arrangement remembers between
// the decisions of a load (navigation_state.h), what the browser parts keep (browser.h) and each
// part's own state, all of it the window's own. Internal to shell/gtk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <shell/app.h>
#include <shell/detail/backend.h>
#include <shell/detail/backend_base.h>
#include <shell/detail/window_state.h>
#include <shell/gtk/inspection.h>

#include "browser.h"
#include "gobject.h"
#include "navigation_state.h"
#include "view_swap.h"

namespace shell::gtk {

class GtkBackend;

// Who asked for a load the navigation hook is asked about. For a load the page started, whether
// a click or key of the user in the page started it: without one the hook can't hand an address
// to the system (see handover_barred).
enum class Initiator { Shell, PageWithGesture, PageWithoutGesture };

// A window that a page opened blank, which never shows (blank_windows.cpp).
struct BlankWindow;
struct BlankWindowDelete {
    void operator()(BlankWindow* blank) const;
};
using BlankWindowPtr = std::unique_ptr<BlankWindow, BlankWindowDelete>;

// The state of a part of the window that only the part's own file knows (and defines there): the
// window owns it, and it goes with the window.
template <class Part>
struct PartDelete {
    void operator()(Part* part) const;  // in the part's file: delete part
};
template <class Part>
using PartPtr = std::unique_ptr<Part, PartDelete<Part>>;
// The part's state, made on first use; in the part's file, where the part is known.
template <class Part>
Part& made(PartPtr<Part>& part) {
    if (!part) part.reset(new Part());
    return *part;
}
struct PermissionPrompts;  // permission_prompt.cpp
struct PageDownloads;      // downloads.cpp
struct ActivationReports;  // activation.cpp
template <>
void PartDelete<PermissionPrompts>::operator()(PermissionPrompts* part) const;
template <>
void PartDelete<PageDownloads>::operator()(PageDownloads* part) const;
template <>
void PartDelete<ActivationReports>::operator()(ActivationReports* part) const;

// One window. The backend makes it (with the web context, the page scripts and the settings that
// are the application's), keeps it in its map of windows under its label, and destroys it by
// erasing it there. The window owns its widgets, its signal handlers and its timers: the
// handlers are disconnected and the timers removed before its widgets are destroyed, so that
// none of them runs on a window half gone. Main thread only.
class WebWindow {
public:
    struct Parts {
        WebKitWebContext* web_context;
        WebKitUserContentManager* content;
        WebKitSettings* settings;
        GtkApplication* application;
        const Image* icon;  // the window's icon, or null
    };
    WebWindow(GtkBackend& backend, const WindowConfig& config, const Parts& parts);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    GtkBackend& backend() const { return backend_; }
    const std::string& label() const { return config_.label; }
    const WindowConfig& config() const { return config_; }
    GtkWindow* window() const { return window_.get(); }
    // The web view the window shows and works with: every part's handlers are on it, and only its
    // pages' commands are the window's.
    WebKitWebView* web_view() const { return web_view_.get(); }
    // Where the web view sits in the window, under the bars that speak about the page (which lie
    // over its top: place_bar_over_page).
    GtkWidget* view_area() const { return view_area_; }

    // Connects the window's signals and those of every part; once it is in the backend's map.
    void connect_all();
    // Connects a signal of an object of the window to a handler whose data is this window; the
    // handler is disconnected when the window goes, or when the object is a web view the window
    // no longer shows (or that view's find controller).
    void connect(gpointer instance, const char* signal, GCallback handler, GConnectFlags flags = G_CONNECT_DEFAULT);
    // The same for a handler whose data is a part the window owns.
    void connect(gpointer instance, const char* signal, GCallback handler, gpointer part,
                 GConnectFlags flags = G_CONNECT_DEFAULT);

    // A web view of its own for the first web page the window loads after a built-in one
    // (view_swap.h).
    void ready_view_for_the_web() { views_.ready_for_the_web(); }
    // Readies the way to the server of this address (its origin) before a page asks for it.
    void connect_ahead(const url::Url& origin) { views_.connect_ahead(origin); }
    // Begins the load of the address ahead of the hand-over to it, or ends it (view_swap.cpp).
    void load_ahead(const url::Url& target) { views_.load_ahead(target); }
    void end_load_ahead() { views_.end_ahead(); }

    // What the tests read of the window, as it is now (shell/gtk/inspection.h).
    WindowInspection inspect() const;

    // Shows the window, or carries out another request of the program.
    void apply(detail::WindowOp op);
    // The address the web view shows.
    Result<url::Url> current_url() const;
    // Loads the address the navigation hook has allowed, as the shell's own load.
    void load(const url::Url& target);
    // The close button, Ctrl+W: the program is asked, and the window goes unless it prevents it.
    // The window may be gone on return.
    void close();
    // Runs the task from a main-loop source of its own, after the current callback, on the window
    // of this label if the application and the window are still there then. (Tasks that run a
    // loop of their own, the print dialog, don't hold up the backend's queue.)
    void later(void (*task)(WebWindow&));
    static void later(detail::Lifeline<GtkBackend> backend, std::string label, void (*task)(WebWindow&));

    // The window-state service: the record comes back when the window is made, follows its
    // geometry, and is written when it settles, closes or hides.
    void restore_state(const detail::WindowRecord& record, std::uint32_t flags);
    const detail::WindowRecord& state() const { return state_; }
    // Takes what the window shows now into its record.
    void capture_state();
    // The same, instead of once the geometry has settled.
    void settle_state();

    // The navigation arrangement (navigation.cpp).
    // Asks the window's navigation hook.
    bool ask_navigation_hook(std::string_view address, Initiator initiator = Initiator::Shell);
    bool ask_navigation_hook(const url::Url& target) { return ask_navigation_hook(target.href()); }
    // Asks the window's new-window hook about a page's request for a window of this address.
    // A load of that address that the hook asks of this window is made as the page's own
    // navigation. The window may be gone on return.
    void ask_new_window_hook(const url::Url& target, Initiator initiator);
    // The window's would_allow (false without one) and decide_at_once (false without one), asked
    // about an address, which acts on nothing.
    bool would_allow(std::string_view address) const;
    bool wants_decision_at_once(std::string_view address) const;
    // The next reload, back or forward of the window is the user's own (a browser key or mouse
    // button), so its hook may hand the address to the system as after a click.
    void note_user_history_step();

    // The hand-over of navigate_within (load_failure.cpp): the load of `target` must begin to
    // arrive within the limit, or it ends on the window's on_load_failed hook.
    void limit_first_response(const url::Url& target, std::chrono::milliseconds limit);

    // A question of the page's to the user is open while its token lives (a permission
    // question, the file chooser, the print dialog, a sign-in): the page waits for the user's
    // answer then, and is not taken for hung; a hand-over's limit waits too. The one count of them
    // that the busy-page offer and the hand-over both read.
    using QuestionToken = std::shared_ptr<void>;
    QuestionToken question_opened();
    // The page waits for the user: a question with a token, or one of the engine's own questions
    // in the web view (alert, confirm, prompt, the leave-page question, a sign-in).
    bool waiting_for_user() const;

    // What the navigation arrangement remembers of the shown view (navigation.cpp), and what the
    // browser parts keep (browser.h): the window's own, changed through their operations.
    NavigationState& navigation() { return navigation_; }
    BrowserState& browser() { return browser_; }
    const BrowserState& browser() const { return browser_; }
    // The parts' own state, made on first use (in the part's file).
    PermissionPrompts& permission_prompts();  // permission_prompt.cpp
    PageDownloads& page_downloads();          // downloads.cpp
    ActivationReports& activation_reports();  // activation.cpp

    // The blank windows the window's pages opened that have not ended (blank_windows.cpp).
    void keep_blank_window(BlankWindowPtr blank);
    bool holds_blank_window(const BlankWindow* blank) const;
    void forget_ended_blank_windows();

private:
    friend class ViewSwap;

    struct Connection;
    struct ConnectionDelete {
        void operator()(Connection* connection) const;
    };

    void geometry_changed();
    // The colour of the window and its first view where no page has painted, for the desktop's
    // appearance of now.
    void paint_background();
    void web_process_terminated(WebKitWebProcessTerminationReason reason);
    // The handlers of every part on the web view shown (connect_all, and again after a swap).
    void connect_view();
    void disconnect_from(gpointer instance);
    // Makes `next` the view the window shows and works with (ViewSwap); returns the one it showed.
    GObjectPtr<WebKitWebView> show_view(GObjectPtr<WebKitWebView> next);
    void connect_navigation();     // navigation.cpp
    void connect_responsiveness(); // responsiveness.cpp
    void connect_load_failure();   // load_failure.cpp; after connect_navigation, whose refusals come first
    // The hand-over (load_failure.cpp): what the web view's signals mean for it.
    gboolean handover_load_failed(const gchar* failing_uri, const GError* error);
    void handover_load_changed(WebKitLoadEvent event);
    gboolean handover_response(WebKitPolicyDecision* decision);
    void handover_question(WebKitAuthenticationRequest* request);
    // A load of the shell's own: a hand-over under way goes on with it, or ends when the window
    // goes to a page that is no web address.
    void carry_handover_to(const url::Url& target);
    void arm_handover_limit();
    // Over: with a page of its address, or without one (reported to on_load_failed).
    void end_handover(bool with_page);
    void watch_responsiveness();   // responsiveness.cpp
    void offer_later();
    void hide_offer();
    void responsive_changed();
    void offer_answered(gint response);
    // The load of an address the page asked a new window for, made by the page's document
    // itself, so that it carries what the page's own navigation would (its Referer under its
    // referrer policy); false when the window shows no web page to make it.
    bool load_as_page(const url::Url& target);
    // A page that doesn't answer would never let a load the shell asks for begin: its web
    // process is ended first (nothing when it answers).
    void leave_unresponsive_page();

    GtkBackend& backend_;
    WindowConfig config_;
    GObjectPtr<GtkWindow> window_;
    GObjectPtr<WebKitWebView> web_view_;
    GtkWidget* view_area_ = nullptr;  // a GtkOverlay, owned by the window's content box
    // The view made with the window, while it lasts (a weak pointer), and the window's colour
    // under it: both of WindowConfig::background.
    WebKitWebView* first_view_ = nullptr;
    GObjectPtr<GtkCssProvider> background_css_;
    // The views beside the one shown: the ready view, the view left on top, the early connection's.
    ViewSwap views_{*this};

    // The hand-over under way: from navigate_within until a page of its address begins to arrive.
    struct HandOver {
        std::uint64_t id = 0;
        std::string uri;  // the address the window goes to, the latest the shell loaded
        std::chrono::milliseconds limit{0};
        // A load of the shell's own took the place of the one under way, whose end is to come.
        bool replaced = false;
    };
    std::optional<HandOver> handover_;
    // The shell's load of this address found its page arrived ahead (view_swap.h): its hand-over
    // has nothing left to wait for.
    std::optional<std::string> arrived_ahead_;
    std::uint64_t handovers_ = 0;
    SourceId handover_timeout_;

    // The parts' own state; it goes before the references to the widgets do.
    NavigationState navigation_;
    BrowserState browser_;  // keys, zoom, find bar, print and context menu (browser.h)
    PartPtr<PermissionPrompts> permission_prompts_;
    PartPtr<PageDownloads> page_downloads_;
    PartPtr<ActivationReports> activation_reports_;
    std::vector<BlankWindowPtr> blank_windows_;

    std::vector<std::unique_ptr<Connection, ConnectionDelete>> connections_;
    detail::WindowRecord state_;           // what the window-state service last saw of this window
    SourceId state_timeout_;       // pending write after a change of geometry
    gint64 crash_reload_at_ = 0;   // monotonic time of the last reload after the web process died
    GtkWidget* unresponsive_bar_ = nullptr;  // the offer to wait or reload, over the web view
    SourceId unresponsive_timeout_;          // pending offer while the web process doesn't answer
    std::shared_ptr<int> open_questions_ = std::make_shared<int>(0);  // tokens alive
};


// A page's request for a window without an address, at the user's gesture: a web view related to
// the window's that never shows, for WebKit's "create" (blank_windows.cpp). A placeholder is
// the address the request named, which the blank window doesn't load.
GtkWidget* open_blank_window(WebWindow& window, std::optional<std::string> placeholder = std::nullopt);

// Links to data: addresses save their data; connected before the navigation arrangement
// (downloads.cpp).
void connect_download_links(WebWindow& window);
// Clicks on links and forms' submissions inside frames, reported by a script of the shell's own
// (navigation.cpp); once for the window.
void connect_frame_link_reports(WebWindow& window);
// Permission requests of pages and the prompt that asks the user (permission_prompt.cpp): what
// the window keeps, once, and the handlers of the web view it shows.
void set_up_permission_prompts(WebWindow& window);
void connect_permission_prompts(WebWindow& window);
// Asks in the same bar whether the page of this origin may download several files without the
// user's click; `answered` hears the answer (at once when the user gave it before, this run),
// or a refusal when the page is left first.
void ask_about_downloads(WebWindow& window, const url::Url& page, std::function<void(bool allowed)> answered);
// Puts a bar that speaks about the page over the top of the window's view area (web_window.cpp).
void place_bar_over_page(GtkWidget* view_area, GtkWidget* bar);
void show_bar_over_page(GtkWidget* bar);
// A page's file input and the desktop's file chooser (file_chooser.cpp).
void connect_file_chooser(WebWindow& window);

}  // namespace shell::gtk
