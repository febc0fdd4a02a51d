// The page's script dialogs (alert, confirm, prompt, the leave-page question): the engine's own
// are off, the window shows them, and the page waits on the event's deferral until it answers.
#include "view_core.h"

namespace shell::win32::webview2 {

void ViewCore::subscribe_script_dialogs() {
    // Every handler below runs only while this view is alive: its subscription ends in close().
    ViewCore* self = this;

    subscribe(webview_, &ICoreWebView2::add_ScriptDialogOpening, &ICoreWebView2::remove_ScriptDialogOpening,
              WEBVIEW2_HANDLER(ICoreWebView2ScriptDialogOpeningEventHandler)(
                  [self](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) -> HRESULT {
                      self->on_script_dialog(args);
                      return S_OK;
                  }));
}

void ViewCore::on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    args->get_Kind(&kind);
    ScriptDialog dialog;
    switch (kind) {
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM: dialog.kind = ScriptDialog::Kind::Confirm; break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT: dialog.kind = ScriptDialog::Kind::Prompt; break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD: dialog.kind = ScriptDialog::Kind::BeforeUnload; break;
        default: dialog.kind = ScriptDialog::Kind::Alert; break;
    }
    dialog.message = string_property(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_Message);
    dialog.default_text = string_property(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_DefaultText);
    auto page = url::Url::parse(string_property(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_Uri));
    // Without a document to name, or a window to show it, the dialog is dismissed (as the
    // engine does when nobody shows it): an alert is read by nobody, a question answered no.
    if (!page || !events_.script_dialog) return;
    dialog.page = std::move(*page);
    auto held = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::retain(args);
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return;
    auto once = std::make_shared<bool>(false);
    const bool leave_question = dialog.kind == ScriptDialog::Kind::BeforeUnload;
    events_.script_dialog(dialog, [weak = weak_from_this(), held, deferral, once, leave_question](bool accepted,
                                                                                                 std::string text) {
        if (std::exchange(*once, true)) return;
        // The user chose to stay: a question whether the page may be left has its answer.
        if (auto self = weak.lock(); self && leave_question && !accepted) self->leave_answered(false);
        if (accepted) {
            held->put_ResultText(to_wide(text).c_str());
            held->Accept();
        }
        deferral->Complete();
    });
}

}  // namespace shell::win32::webview2
