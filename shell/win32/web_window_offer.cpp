// The offer for a page that doesn't answer (see below), a bar across the top of the window.
#include "web_window.h"

#include <algorithm>

#include <shell/os/wide_text.h>

#include "web_window_parts.h"

namespace shell::win32 {

using namespace window_parts;

// A page that keeps its process busy (a script that never ends) can't paint or answer, but the
// window around it can: once the engine has found it unresponsive for a while, a bar says so and
// offers to wait or to reload. The engine tells it again every few seconds while it lasts; only
// the end of the page's process is a lost page.

void WebWindow::page_unresponsive() {
    const bool first = !unresponsive_;
    unresponsive_ = true;
    if (first && !offer_shown_) {
        SetTimer(window_, unresponsive_timer, static_cast<UINT>(unresponsive_offer_delay.count()), nullptr);
    }
}

bool WebWindow::page_waits_on_user() const { return (prompt_ && prompt_->asking()) || *dialogs_open_ > 0; }

void WebWindow::page_responsive() {
    unresponsive_ = false;
    KillTimer(window_, unresponsive_timer);
    show_offer(false);
}

void WebWindow::offer_answered(bool reload) {
    show_offer(false);
    if (reload) {
        unresponsive_ = false;
        KillTimer(window_, unresponsive_timer);
        if (web_view_) web_view_->reload();
        return;
    }
    // Waiting: asked again if it still doesn't answer after another while.
    if (unresponsive_) {
        SetTimer(window_, unresponsive_timer, static_cast<UINT>(unresponsive_offer_delay.count()), nullptr);
    }
}

void WebWindow::show_offer(bool show) {
    if (!show) {
        if (offer_shown_) {
            offer_shown_ = false;
            for (HWND part : {offer_->bar, offer_->text, offer_->wait, offer_->reload}) ShowWindow(part, SW_HIDE);
            fit_web_view();
        }
        return;
    }
    if (!offer_) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        Offer made;
        // The bar is a sibling of the web view above it; its buttons tell this window.
        made.bar = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_NOTIFY, 0, 0, 0, 0, window_, nullptr, instance, nullptr);
        made.text = CreateWindowExW(0, L"STATIC", detail::to_wide(unresponsive_text).c_str(), WS_CHILD | SS_CENTERIMAGE,
                                    0, 0, 0, 0, window_, nullptr, instance, nullptr);
        made.wait = CreateWindowExW(0, L"BUTTON", detail::to_wide(wait_label).c_str(), WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
                                    0, 0, 0, 0, window_, nullptr, instance, nullptr);
        made.reload = CreateWindowExW(0, L"BUTTON", detail::to_wide(reload_label).c_str(),
                                      WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, window_, nullptr,
                                      instance, nullptr);
        if (!made.bar || !made.text || !made.wait || !made.reload) {
            for (HWND part : {made.bar, made.text, made.wait, made.reload}) {
                if (part) DestroyWindow(part);
            }
            return;
        }
        const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
        for (HWND part : {made.text, made.wait, made.reload}) SendMessageW(part, WM_SETFONT, font, FALSE);
        offer_ = made;
    }
    offer_shown_ = true;
    ShowWindow(offer_->bar, SW_SHOW);
    for (HWND part : {offer_->text, offer_->wait, offer_->reload}) {
        ShowWindow(part, SW_SHOW);
        SetWindowPos(part, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    fit_web_view();
}

}  // namespace shell::win32
