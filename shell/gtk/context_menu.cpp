// The context menu: the engine's own, without the entries that would open a window (the shell
// never makes one) and, unless the developer-extras setting is on, without the inspector. A
// link of the web (http, https) gets "Open Link in Browser", through the opener, and "Copy Link
// Address". An image's "Save Image As…" asks where, as its name says: the desktop's file chooser
// in the downloads folder, with the image's own name.
#include <memory>
#include <string>
#include <vector>

#include <shell/util/downloads.h>

#include "gtk_backend.h"

namespace shell::gtk {

namespace {

bool opens_a_window(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return true;
        default:
            return false;
    }
}

bool is_separator(WebKitContextMenuItem* item) { return webkit_context_menu_item_is_separator(item); }

// Separators that no longer separate anything: at either end, or next to another.
void tidy_separators(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> extra;
    WebKitContextMenuItem* last_kept = nullptr;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        if (is_separator(item) && (!last_kept || is_separator(last_kept))) {
            extra.push_back(item);
        } else {
            last_kept = item;
        }
    }
    if (last_kept && is_separator(last_kept)) extra.push_back(last_kept);
    for (WebKitContextMenuItem* item : extra) webkit_context_menu_remove(menu, item);
}

bool is_web_link(const gchar* uri) {
    if (!uri) return false;
    return is_web_address(std::string_view(uri));
}

// What an entry of the shell's acts on, kept on its action: a menu that shows holds the action,
// also past its window, and the action is the entry's, whichever menu shows it last.
constexpr const char* link_key = "link";

// Connected with the backend, which outlives every menu: an entry may outlive its window. The
// link is that of the menu last shown (one menu shows at a time).
void on_open_in_browser(GSimpleAction* action, GVariant*, gpointer data) {
    auto& backend = *static_cast<GtkBackend*>(data);
    const auto* uri = static_cast<const gchar*>(g_object_get_data(G_OBJECT(action), link_key));
    if (!is_web_link(uri)) return;
    // Nobody to tell when the desktop has no browser.
    (void)backend.open_url(uri);
}

constexpr const char* image_key = "image";

// The name that a file of the image takes by default: the last part of its address's path
// (an address of data has none), made a safe file name.
std::string image_file_name(const std::string& address) {
    auto parsed = url::Url::parse(address);
    std::string last;
    if (parsed && (parsed->scheme() == "http" || parsed->scheme() == "https" || parsed->scheme() == "file")) {
        const std::string path(parsed->path_text());
        last = path.substr(path.rfind('/') + 1);
        GCharPtr decoded(g_uri_unescape_string(last.c_str(), nullptr));
        if (decoded) last = decoded.get();
    }
    return clean_download_name(last.empty() ? "image" : last);
}

struct ImageSaving {
    detail::Lifeline<GtkBackend> backend;
    std::string window_label;
    std::string image;
    GObjectPtr<GtkFileChooserNative> dialog;
};

void on_save_image_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<ImageSaving> saving(static_cast<ImageSaving*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);
    if (response != GTK_RESPONSE_ACCEPT) return;  // Cancel saves nothing
    GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    auto backend = saving->backend.lock();
    WebWindow* window = backend ? backend->find_window(saving->window_label) : nullptr;
    if (!file || !window) return;
    WebKitDownload* download = webkit_web_view_download_uri(window->web_view(), saving->image.c_str());
    if (!download) return;
    save_download_as(download, file.get());
    g_object_unref(download);
}

// Connected with the backend, as on_open_in_browser; the image is that of the menu last shown.
void on_save_image_as(GSimpleAction* action, GVariant*, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    const auto* image = static_cast<const gchar*>(g_object_get_data(G_OBJECT(action), image_key));
    if (!image || !*image) return;
    auto* saving = new ImageSaving{
        .backend = detail::Lifeline(window.backend()),
        .window_label = window.label(),
        .image = image,
        .dialog = adopt(gtk_file_chooser_native_new("Save Image", window.window(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                    "_Save", "_Cancel")),
    };
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(saving->dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(saving->dialog.get()), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The downloads folder first, made when the desktop names one that isn't there yet.
    const std::filesystem::path folder = downloads_folder();
    (void)g_mkdir_with_parents(folder.c_str(), 0755);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, image_file_name(saving->image).c_str());
    g_signal_connect(saving->dialog.get(), "response", G_CALLBACK(on_save_image_chosen), saving);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(saving->dialog.get()));
}

gboolean on_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    const bool developer = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(web_view));

    // The engine's copy entry goes too: it comes back below, named as a user looks for it.
    std::vector<WebKitContextMenuItem*> removed;
    int open_in_new_window_at = -1;
    int copy_link_at = -1;
    int save_image_at = -1;
    int position = 0;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next, ++position) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        const int kept_position = position - static_cast<int>(removed.size());
        if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW && open_in_new_window_at < 0) {
            open_in_new_window_at = kept_position;
        }
        if (action == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD && copy_link_at < 0) copy_link_at = kept_position;
        if (action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK && save_image_at < 0) save_image_at = kept_position;
        // The engine's own image saving asks nowhere: it comes back below as the shell's.
        if (opens_a_window(action) || action == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD ||
            action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK ||
            (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT && !developer)) {
            removed.push_back(item);
        }
    }
    for (WebKitContextMenuItem* item : removed) webkit_context_menu_remove(menu, item);

    const gchar* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    if (link) {
        // Every link can be copied, whatever its scheme.
        const int at = copy_link_at >= 0 ? copy_link_at : static_cast<int>(webkit_context_menu_get_n_items(menu));
        webkit_context_menu_insert(menu,
                                   webkit_context_menu_item_new_from_stock_action_with_label(
                                       WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Copy Link Address"),
                                   at);
    }

    const gchar* image =
        webkit_hit_test_result_context_is_image(hit) ? webkit_hit_test_result_get_image_uri(hit) : nullptr;
    if (save_image_at >= 0 && image && *image) {
        GSimpleAction* save_image_as = window.browser().save_image_as();
        if (!save_image_as) {
            save_image_as = window.browser().keep_save_image_as(adopt(g_simple_action_new("save-image-as", nullptr)));
            g_signal_connect(save_image_as, "activate", G_CALLBACK(on_save_image_as), &window);
        }
        g_object_set_data_full(G_OBJECT(save_image_as), image_key, g_strdup(image), g_free);
        webkit_context_menu_insert(menu,
                                   webkit_context_menu_item_new_from_gaction(G_ACTION(save_image_as), "Save Image As…",
                                                                             nullptr),
                                   save_image_at);
    }

    if (is_web_link(link)) {
        GSimpleAction* open_in_browser = window.browser().open_in_browser();
        if (!open_in_browser) {
            open_in_browser =
                window.browser().keep_open_in_browser(adopt(g_simple_action_new("open-link-in-browser", nullptr)));
            g_signal_connect(open_in_browser, "activate", G_CALLBACK(on_open_in_browser), &window.backend());
        }
        g_object_set_data_full(G_OBJECT(open_in_browser), link_key, g_strdup(link), g_free);
        // Where the engine had its new-window entry, else first.
        const int at = open_in_new_window_at >= 0 ? open_in_new_window_at : 0;
        webkit_context_menu_insert(
            menu,
            webkit_context_menu_item_new_from_gaction(G_ACTION(open_in_browser), "Open Link in Browser", nullptr),
            at);
    }
    tidy_separators(menu);
    // An empty menu is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void connect_context_menu(WebWindow& window) {
    window.connect(window.web_view(), "context-menu", G_CALLBACK(on_context_menu));
}

}  // namespace shell::gtk
