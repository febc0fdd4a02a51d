#include "script_dialogs.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <shell/os/wide_text.h>

namespace shell::win32 {

using detail::from_wide;
using detail::to_wide;

namespace {

constexpr WORD prompt_text_id = 100;
constexpr WORD prompt_edit_id = 101;

// A dialog template in memory (DLGTEMPLATE and its items, each DWORD-aligned), for the prompt,
// which has no dialog of the system's.
class Template {
public:
    void header(DWORD style, WORD items, short width, short height, const std::wstring& title) {
        DLGTEMPLATE head{};
        head.style = style;
        head.cdit = items;
        head.cx = width;
        head.cy = height;
        add(&head, sizeof head);
        word(0);  // no menu
        word(0);  // the dialog class
        text(title);
        word(9);  // the font's size, then its name (DS_SETFONT)
        text(L"Segoe UI");
    }
    void item(DWORD style, short x, short y, short width, short height, WORD id, WORD atom, const std::wstring& title) {
        align();
        DLGITEMTEMPLATE entry{};
        entry.style = style | WS_CHILD | WS_VISIBLE;
        entry.x = x;
        entry.y = y;
        entry.cx = width;
        entry.cy = height;
        entry.id = id;
        add(&entry, sizeof entry);
        word(0xFFFF);
        word(atom);
        text(title);
        word(0);  // no creation data
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
    void add(const void* data, std::size_t size) {
        const auto* from = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), from, from + size);
    }
    void word(WORD value) { add(&value, sizeof value); }
    void text(const std::wstring& value) { add(value.c_str(), (value.size() + 1) * sizeof(wchar_t)); }
    void align() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    std::vector<std::uint8_t> bytes_;
};

struct PromptState {
    std::wstring message;
    std::wstring text;
    bool accepted = false;
};

INT_PTR CALLBACK prompt_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            state = reinterpret_cast<PromptState*>(lparam);
            SetDlgItemTextW(dialog, prompt_text_id, state->message.c_str());
            SetDlgItemTextW(dialog, prompt_edit_id, state->text.c_str());
            HWND edit = GetDlgItem(dialog, prompt_edit_id);
            SendMessageW(edit, EM_SETSEL, 0, -1);
            SetFocus(edit);
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
                if (state && LOWORD(wparam) == IDOK) {
                    HWND edit = GetDlgItem(dialog, prompt_edit_id);
                    std::wstring typed(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
                    typed.resize(static_cast<std::size_t>(GetWindowTextW(edit, typed.data(), static_cast<int>(typed.size()))));
                    state->text = std::move(typed);
                    state->accepted = true;
                }
                EndDialog(dialog, LOWORD(wparam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

ScriptDialogAnswer run_prompt(HWND owner, const ScriptDialog& dialog) {
    constexpr WORD button = 0x0080, edit = 0x0081, label = 0x0082;
    Template made;
    made.header(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 4, 260, 92,
                to_wide(script_dialog_title(dialog)));
    made.item(SS_LEFT | SS_NOPREFIX, 8, 8, 244, 34, prompt_text_id, label, L"");
    made.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 46, 244, 14, prompt_edit_id, edit, L"");
    made.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 146, 68, 50, 16, IDOK, button, L"OK");
    made.item(BS_PUSHBUTTON | WS_TABSTOP, 202, 68, 50, 16, IDCANCEL, button, L"Cancel");
    PromptState state{to_wide(dialog.message), to_wide(dialog.default_text), false};
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), made.get(), owner, prompt_procedure,
                                                   reinterpret_cast<LPARAM>(&state));
    if (result != IDOK || !state.accepted) return {};
    return {true, from_wide(state.text)};
}

}  // namespace

std::string script_dialog_title(const ScriptDialog& dialog) {
    const std::string host = dialog.page.host();
    return host.empty() ? std::string("This page says") : host + " says";
}

ScriptDialogAnswer run_script_dialog(HWND owner, const ScriptDialog& dialog) {
    const std::wstring title = to_wide(script_dialog_title(dialog));
    switch (dialog.kind) {
        case ScriptDialog::Kind::Alert:
            MessageBoxW(owner, to_wide(dialog.message).c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
            return {true, {}};
        case ScriptDialog::Kind::Confirm:
            return {MessageBoxW(owner, to_wide(dialog.message).c_str(), title.c_str(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK,
                    {}};
        case ScriptDialog::Kind::BeforeUnload:
            // The page's own text is never shown here, as in browsers: only that it asks.
            return {MessageBoxW(owner, to_wide(leave_page_question).c_str(), title.c_str(),
                                MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK,
                    {}};
        case ScriptDialog::Kind::Prompt:
            return run_prompt(owner, dialog);
    }
    return {};
}

}  // namespace shell::win32
