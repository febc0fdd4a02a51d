// Printing: Ctrl+P and the page's own window.print() open the desktop's print dialog for the
// page. The dialog starts from what it was last left with in this run (printer, copies, paper);
// Print to File starts in the Downloads folder, where the program saves what it saves.
#include "gtk_backend.h"

namespace shell::gtk {

namespace {

// The desktop's downloads folder (XDG user dirs), else the home folder, as for downloads.
const gchar* print_to_file_folder() {
    const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder && *folder ? folder : g_get_home_dir();
}

// Runs the dialog (it returns once the dialog is answered, the main loop running meanwhile, so
// the window may be gone by then) and keeps the choices when the page was printed.
void run_print_dialog(GtkBackend& backend, const std::string& label, WebKitPrintOperation* operation) {
    WebWindow* window = backend.find_window(label);
    if (!window) return;
    auto settings = window->browser.print_settings ? adopt(gtk_print_settings_copy(window->browser.print_settings.get()))
                                                   : adopt(gtk_print_settings_new());
    // Without a folder of the user's choice, the dialog's file would go to the program's current
    // folder.
    if (!gtk_print_settings_get(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI) &&
        !gtk_print_settings_get(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_DIR)) {
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_DIR, print_to_file_folder());
    }
    webkit_print_operation_set_print_settings(operation, settings.get());
    if (window->browser.page_setup) webkit_print_operation_set_page_setup(operation, window->browser.page_setup.get());
    WebKitPrintOperationResponse response;
    {
        // The page waits for the user's answer meanwhile (window.print() holds it).
        const WebWindow::QuestionToken asking = window->question_opened();
        response = webkit_print_operation_run_dialog(operation, window->window());
    }
    window = backend.find_window(label);
    if (!window || response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
    if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation)) {
        window->browser.print_settings = adopt(gtk_print_settings_copy(settings));
    }
    if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation)) {
        window->browser.page_setup = adopt(gtk_page_setup_copy(setup));
    }
}

// window.print(): the page waits for the dialog's answer, as in a browser.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    auto keep = retain(operation);
    run_print_dialog(window.backend(), std::string(window.label()), operation);
    return TRUE;
}

}  // namespace

void print_page(WebWindow& window) {
    auto operation = adopt(webkit_print_operation_new(window.web_view()));
    run_print_dialog(window.backend(), std::string(window.label()), operation.get());
}

void connect_print(WebWindow& window) {
    window.connect(window.web_view(), "print", G_CALLBACK(on_print));
}

}  // namespace shell::gtk
