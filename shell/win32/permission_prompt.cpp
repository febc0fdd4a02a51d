#include "permission_prompt.h"

#include <algorithm>
#include <cmath>

#include <shell/os/wide_text.h>

namespace shell::win32 {

namespace {

// The bar's height and parts in device-independent pixels.
constexpr int bar_height = 36;
constexpr int bar_margin = 6;
constexpr int button_width = 80;

int pixels(int dips, UINT dpi) { return static_cast<int>(std::lround(static_cast<double>(dips) * dpi / USER_DEFAULT_SCREEN_DPI)); }

}  // namespace

PermissionPrompt::~PermissionPrompt() {
    auto open = std::exchange(waiting_, {});
    for (Question& question : open) question.settle(false);
    // The bar's windows are the parent's children and go with it.
}

void PermissionPrompt::ask(const PermissionRequest& request, std::function<void(bool)> settle) {
    std::vector<Capability> capabilities = capabilities_of(request.kind);
    // An opaque origin can't be told apart from another one, so nobody is asked on its behalf.
    const std::string origin = request.page.origin();
    if (capabilities.empty() || origin == "null") {
        settle(false);
        return;
    }
    waiting_.push_back(Question{std::move(settle), origin, request.page.host(), std::move(capabilities)});
    if (waiting_.size() == 1) show_next();
}

void PermissionPrompt::page_changed() {
    auto open = std::exchange(waiting_, {});
    show_next();
    for (Question& question : open) question.settle(false);
}

void PermissionPrompt::show_next() {
    while (!waiting_.empty()) {
        Question& next = waiting_.front();
        // A refusal of any of its capabilities refuses it, an agreement to all grants it; the
        // rest are asked about.
        std::vector<Capability> open;
        std::optional<bool> known;
        for (Capability capability : next.capabilities) {
            auto it = answers_.find({next.origin, capability});
            if (it == answers_.end()) {
                open.push_back(capability);
            } else if (!it->second) {
                known = false;
                break;
            }
        }
        if (!known && open.empty()) known = true;
        if (known) {
            auto settle = std::move(next.settle);
            waiting_.pop_front();
            settle(*known);
            continue;
        }
        next.capabilities = std::move(open);
        if (!bar_ && !make_bar()) {
            // Without its bar nobody can be asked.
            auto settle = std::move(next.settle);
            waiting_.pop_front();
            settle(false);
            continue;
        }
        SetWindowTextW(text_, detail::to_wide(permission_question(next.host, next.capabilities)).c_str());
        layout(top_, dpi_);
        for (HWND part : {bar_, text_, allow_, deny_}) {
            ShowWindow(part, SW_SHOWNA);
            // Over the web view, which is a sibling drawn beneath it.
            SetWindowPos(part, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
        return;
    }
    if (bar_) {
        for (HWND part : {bar_, text_, allow_, deny_}) ShowWindow(part, SW_HIDE);
    }
}

void PermissionPrompt::answered(bool allowed) {
    if (waiting_.empty()) return;
    Question question = std::move(waiting_.front());
    waiting_.pop_front();
    for (Capability capability : question.capabilities) answers_[{question.origin, capability}] = allowed;
    // The next question is on the screen before the page hears of this answer, which may ask again.
    show_next();
    question.settle(allowed);
}

bool PermissionPrompt::command(HWND control) {
    if (!control || !bar_) return false;
    if (control == allow_) {
        answered(true);
        return true;
    }
    if (control == deny_) {
        answered(false);
        return true;
    }
    return false;
}

void PermissionPrompt::layout(int top, UINT dpi) {
    top_ = top;
    dpi_ = dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
    if (!bar_) return;
    RECT client{};
    GetClientRect(parent_, &client);
    const int height = pixels(bar_height, dpi_);
    const int margin = pixels(bar_margin, dpi_);
    const int button = pixels(button_width, dpi_);
    const int inner = height - 2 * margin;
    const int width = client.right;
    MoveWindow(bar_, 0, top_, width, height, TRUE);
    MoveWindow(text_, margin, top_ + margin, std::max(0, width - 2 * button - 4 * margin), inner, TRUE);
    MoveWindow(allow_, width - 2 * button - 2 * margin, top_ + margin, button, inner, TRUE);
    MoveWindow(deny_, width - button - margin, top_ + margin, button, inner, TRUE);
}

bool PermissionPrompt::make_bar() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Siblings of the web view; their clicks go to the window, which hands them to command().
    constexpr DWORD over = WS_CHILD | WS_CLIPSIBLINGS;
    HWND bar = CreateWindowExW(0, L"STATIC", L"", over | SS_NOTIFY, 0, 0, 0, 0, parent_, nullptr, instance, nullptr);
    HWND text = CreateWindowExW(0, L"STATIC", L"", over | SS_CENTERIMAGE | SS_ENDELLIPSIS, 0, 0, 0, 0, parent_, nullptr,
                                instance, nullptr);
    HWND allow = CreateWindowExW(0, L"BUTTON", detail::to_wide(allow_label).c_str(), over | WS_TABSTOP | BS_PUSHBUTTON,
                                 0, 0, 0, 0, parent_, nullptr, instance, nullptr);
    HWND deny = CreateWindowExW(0, L"BUTTON", detail::to_wide(deny_label).c_str(), over | WS_TABSTOP | BS_PUSHBUTTON,
                                0, 0, 0, 0, parent_, nullptr, instance, nullptr);
    if (!bar || !text || !allow || !deny) {
        for (HWND part : {bar, text, allow, deny}) {
            if (part) DestroyWindow(part);
        }
        return false;
    }
    const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    for (HWND part : {text, allow, deny}) SendMessageW(part, WM_SETFONT, font, FALSE);
    bar_ = bar;
    text_ = text;
    allow_ = allow;
    deny_ = deny;
    return true;
}

}  // namespace shell::win32
