// A page's file input opens the desktop's file chooser (through the portal where the desktop
// has one), modal to the window: with a filter of the types the input accepts and another of all
// files, and one or many files as the input allows. The engine's own chooser has the filter
// alone, so that a file the input names by its extension (accept=".pdf") can't be chosen at all:
// the engine passes on only the input's media types.
#include <memory>
#include <vector>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

struct Choice {
    GObjectPtr<WebKitFileChooserRequest> request;
    GObjectPtr<GtkFileChooserNative> dialog;
    WebWindow::QuestionToken asking;  // the page waits for the user's choice
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    std::unique_ptr<Choice> choice(static_cast<Choice*>(data));
    g_signal_handlers_disconnect_by_data(choice->dialog.get(), data);
    if (response != GTK_RESPONSE_ACCEPT) {
        webkit_file_chooser_request_cancel(choice->request.get());
        return;
    }
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(choice->dialog.get()));
    std::vector<const gchar*> files;
    for (GSList* name = names; name; name = name->next) files.push_back(static_cast<const gchar*>(name->data));
    files.push_back(nullptr);
    if (files.size() > 1) {
        webkit_file_chooser_request_select_files(choice->request.get(), files.data());
    } else {
        webkit_file_chooser_request_cancel(choice->request.get());
    }
    g_slist_free_full(names, g_free);
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    auto* choice = new Choice{
        .request = retain(request),
        .dialog = adopt(gtk_file_chooser_native_new(multiple ? "Open Files" : "Open File", window.window(),
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel")),
        .asking = window.question_opened(),
    };
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(choice->dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(choice->dialog.get()), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);

    const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
    if (types && *types) {
        GtkFileFilter* accepted = gtk_file_filter_new();
        gtk_file_filter_set_name(accepted, "Supported files");
        for (const gchar* const* type = types; *type; ++type) gtk_file_filter_add_mime_type(accepted, *type);
        gtk_file_chooser_add_filter(chooser, accepted);
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "All files");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(chooser, all);
        gtk_file_chooser_set_filter(chooser, accepted);
    }
    g_signal_connect(choice->dialog.get(), "response", G_CALLBACK(on_response), choice);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(choice->dialog.get()));
    return TRUE;
}

}  // namespace

void connect_file_chooser(WebWindow& window) {
    window.connect(window.web_view(), "run-file-chooser", G_CALLBACK(on_run_file_chooser));
}

}  // namespace shell::gtk
