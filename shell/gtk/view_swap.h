// The web views of a window beside the one it shows: the view it readies for the web, the view it
// left that stays on top until the new page has painted (the curtain), and the view that readies
// the way to a server before a page asks for it (view_swap.cpp). Internal to shell/gtk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include <shell/url.h>

#include "gobject.h"

namespace shell::gtk {

class WebWindow;

// Owned by its window, which it makes show and work with another web view (WebWindow::show_view)
// when the shell's first load of a web address goes into the ready view, and again when that load
// ends before its page began to arrive. Main thread only.
class ViewSwap {
public:
    explicit ViewSwap(WebWindow& window) : window_(window) {}
    ~ViewSwap();
    ViewSwap(const ViewSwap&) = delete;
    ViewSwap& operator=(const ViewSwap&) = delete;

    // A web view of its own for the first web page the window loads after a built-in one: its web
    // process starts now, beside the built-in page's, so that the web app doesn't inherit what
    // the built-in page left in that process.
    void ready_for_the_web();
    // What the ready view had of an address when the shell's load of it came.
    enum class Ahead {
        None,      // nothing: the shell's load is to be made
        Pending,   // its load ahead is under way and now the window's: nothing is to be asked
        Arrived,   // its page had begun to arrive (committed) before: the hand-over is over
    };
    // The shell's load of `target` is about to be made in the view the window shows: the ready
    // view takes it when it is the first web address after the built-in page (with what it has
    // loaded of it ahead, if anything). A load ahead of another address ends.
    Ahead load(const url::Url& target);
    // Begins loading the address ahead in the ready view, out of sight (view_swap.cpp); where
    // there is no ready view, readies the way to its origin instead.
    void load_ahead(const url::Url& target);
    // Ends the load ahead, and takes what it left in the ready view with it.
    void end_ahead();
    // Watches the loads of the view the window shows now (connected with its other handlers).
    void watch_shown_view();
    // A question of the server's shows in the view the window shows: a view left on top of it
    // goes now, so that the user sees the question.
    void uncover();
    // Readies the way to the server of this address (its origin) with a view that shares the web
    // process of the window's.
    void connect_ahead(const url::Url& origin);
    // Nothing of the swap runs any more: the window is going.
    void stop();

private:
    // Idle: no view left on top. Provisional: the ready view's load has not begun to arrive
    // (the view left comes back if it ends so). Final: the view left shows until the paint.
    enum class State { Idle, Provisional, Final };

    void load_changed(WebKitLoadEvent event);
    // The view left stays until the new page has painted, within a limit.
    void hold_curtain(guint limit_ms);
    void lift_curtain();
    void watch_first_paint(bool on);
    void drop_early_view();
    // The load ahead's own handling of the ready view's signals.
    gboolean ahead_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void ahead_load_changed(WebKitLoadEvent event);
    void disconnect_ahead();
    // Ends the load ahead from the main loop, outside the ready view's signal that asks it.
    void end_ahead_later();

    WebWindow& window_;
    // The view readied for the web, until the shell's first load of a web address takes it (it
    // comes back here should that load end before its page arrived).
    GObjectPtr<WebKitWebView> ready_;
    // The view the window left for the ready one: on top of it, unconnected, until the new page
    // has painted (or back, should its load end before it began to arrive).
    GObjectPtr<WebKitWebView> curtain_;
    State state_ = State::Idle;
    SourceId curtain_timeout_;
    WebKitUserScript* first_paint_script_ = nullptr;  // in the pages while a view is left on top
    // A load of the shell's own takes the place of the ready view's first one, which hasn't
    // begun to arrive: the end of the one cut short is not the end of the swap.
    bool load_replaced_ = false;
    // The view that readies the way to a server, until the engine has asked about its load.
    GObjectPtr<WebKitWebView> early_;
    bool early_refused_ = false;
    // The load ahead in the ready view: its address, how far it came, and its handlers there.
    struct LoadAhead {
        std::string uri;
        bool committed = false;
        bool finished = false;
        bool painted = false;
        bool ending = false;  // end_ahead_later has been asked
        std::vector<gulong> handlers;
    };
    std::optional<LoadAhead> ahead_;
};

}  // namespace shell::gtk
