// The web views of a window beside the one it shows: the view it readies for the web, the view it
// left that stays on top until the new page has painted (the curtain), and the view that readies
// the way to a server before a page asks for it (view_swap.cpp). Internal to shell/gtk.
#pragma once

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
    // The shell's load of `target` is about to be made in the view the window shows: the ready
    // view takes it when it is the first web address after the built-in page.
    void load(const url::Url& target);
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
};

}  // namespace shell::gtk
