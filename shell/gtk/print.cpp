// Printing: Ctrl+P and the page's own window.print() open the desktop's print dialog for the
// page. The dialog starts from what it was last left with in this run (printer, copies, paper);
// Print to File starts in the Downloads folder, where the program saves what it saves.
//
// The dialog is modal: a page could keep the window from its user by asking again and again. So
// a page's print() opens it only on the user's click, key or touch in the window, one dialog a
// gesture, and never within a few seconds of a Cancel; WebKit doesn't say which frame asks,
// and a frame of any site may ask. The print key is the user's own and always opens it.
#include "gtk_backend.h"

namespace shell::gtk {

namespace {

// How long a gesture lets the page print, and how long after a Cancel it can't.
constexpr gint64 print_gesture_lifetime_us = 5 * G_USEC_PER_SEC;
constexpr gint64 print_quiet_after_cancel_us = 3 * G_USEC_PER_SEC;

gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WebWindow*>(data)->browser().note_print_gesture();
    return FALSE;
}

// Runs the dialog (it returns once the dialog is answered, the main loop running meanwhile, so
// the window may be gone by then) and keeps the choices when the page was printed.
void run_print_dialog(GtkBackend& backend, const std::string& label, WebKitPrintOperation* operation) {
    WebWindow* window = backend.find_window(label);
    if (!window) return;
    GtkPrintSettings* last = window->browser().print_settings();
    auto settings = last ? adopt(gtk_print_settings_copy(last)) : adopt(gtk_print_settings_new());
    // Without a folder of the user's choice, the dialog's file would go to the program's current
    // folder.
    if (!gtk_print_settings_get(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI) &&
        !gtk_print_settings_get(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_DIR)) {
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_DIR, downloads_folder().c_str());
    }
    webkit_print_operation_set_print_settings(operation, settings.get());
    if (GtkPageSetup* setup = window->browser().page_setup()) webkit_print_operation_set_page_setup(operation, setup);
    WebKitPrintOperationResponse response;
    {
        // The page waits for the user's answer meanwhile (window.print() holds it).
        const WebWindow::QuestionToken asking = window->question_opened();
        response = webkit_print_operation_run_dialog(operation, window->window());
    }
    window = backend.find_window(label);
    if (window && response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        window->browser().note_print_cancelled();
    }
    if (!window || response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
    window->browser().keep_print_choices(webkit_print_operation_get_print_settings(operation),
                                         webkit_print_operation_get_page_setup(operation));
}

// window.print(): the page waits for the dialog's answer, as in a browser. One it may not open
// now is answered at once, as a Cancel would be.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    if (!window.browser().page_may_print()) return TRUE;
    auto keep = retain(operation);
    run_print_dialog(window.backend(), std::string(window.label()), operation);
    return TRUE;
}

}  // namespace

void print_page(WebWindow& window) {
    auto operation = adopt(webkit_print_operation_new(window.web_view()));
    run_print_dialog(window.backend(), std::string(window.label()), operation.get());
}

void print_with_dialog(WebWindow& window, WebKitPrintOperation* operation) {
    // The page's own print, through another of its views: the same rule as its window.print().
    if (!window.browser().page_may_print()) return;
    auto keep = retain(operation);
    run_print_dialog(window.backend(), std::string(window.label()), operation);
}

void connect_print(WebWindow& window) {
    window.connect(window.web_view(), "print", G_CALLBACK(on_print));
    for (const char* input : {"button-press-event", "key-press-event", "touch-event"}) {
        window.connect(window.web_view(), input, G_CALLBACK(on_user_input));
    }
}

bool BrowserState::page_may_print() {
    const gint64 now = g_get_monotonic_time();
    if (print_cancelled_at_ != 0 && now - print_cancelled_at_ < print_quiet_after_cancel_us) return false;
    const bool fresh = print_gesture_at_ != 0 && now - print_gesture_at_ < print_gesture_lifetime_us;
    print_gesture_at_ = 0;
    return fresh;
}

void BrowserState::keep_print_choices(GtkPrintSettings* settings, GtkPageSetup* setup) {
    if (settings) print_settings_ = adopt(gtk_print_settings_copy(settings));
    if (setup) page_setup_ = adopt(gtk_page_setup_copy(setup));
}

}  // namespace shell::gtk
