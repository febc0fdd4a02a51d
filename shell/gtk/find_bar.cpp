// The find bar: a search bar at the top of the window, made the first time it is asked for.
// Typing finds as you type (case-insensitive, wrapping round the page); Enter / Shift+Enter and
// F3 / Shift+F3 go to the next / previous match; it shows how many matches the page has, or
// "No matches"; Escape closes it and clears the highlight.
#include <string>

#include "gtk_backend.h"

namespace shell::gtk {

// The bar searches the page of the web view the window shows.
struct FindBar {
    GtkWidget* bar = nullptr;    // the GtkSearchBar, owned by the window's content box
    GtkWidget* entry = nullptr;
    GtkWidget* count = nullptr;
};

void FindBarDelete::operator()(FindBar* bar) const { delete bar; }

namespace {

WebKitFindController* controller_of(WebWindow& window) { return webkit_web_view_get_find_controller(window.web_view()); }

constexpr auto find_options =
    static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);

void show_count(FindBar& bar, std::string_view text, bool none) {
    gtk_label_set_text(GTK_LABEL(bar.count), std::string(text).c_str());
    GtkStyleContext* style = gtk_widget_get_style_context(bar.entry);
    if (none) {
        gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
    } else {
        gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
    }
}

void search(WebWindow& window) {
    FindBar& bar = *window.browser().find_bar();
    WebKitFindController* controller = controller_of(window);
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
    if (!text || !*text) {
        webkit_find_controller_search_finish(controller);
        show_count(bar, "", false);
        return;
    }
    webkit_find_controller_search(controller, text, find_options, G_MAXUINT);
    webkit_find_controller_count_matches(controller, text, find_options, G_MAXUINT);
}

// Next or previous match of the entry's text; a text the page has not been searched for yet (typed
// faster than the entry reports changes) is searched first.
void step(WebWindow& window, bool backwards) {
    FindBar& bar = *window.browser().find_bar();
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
    if (!text || !*text) return;
    WebKitFindController* controller = controller_of(window);
    const gchar* searched = webkit_find_controller_get_search_text(controller);
    if (!searched || g_strcmp0(searched, text) != 0) {
        search(window);
        if (!backwards) return;
    }
    if (backwards) {
        webkit_find_controller_search_previous(controller);
    } else {
        webkit_find_controller_search_next(controller);
    }
}

void on_search_changed(GtkSearchEntry*, gpointer data) { search(*static_cast<WebWindow*>(data)); }
void on_activate(GtkEntry*, gpointer data) { step(*static_cast<WebWindow*>(data), false); }
void on_next_match(GtkSearchEntry*, gpointer data) { step(*static_cast<WebWindow*>(data), false); }
void on_previous_match(GtkSearchEntry*, gpointer data) { step(*static_cast<WebWindow*>(data), true); }
void on_next_clicked(GtkButton*, gpointer data) { step(*static_cast<WebWindow*>(data), false); }
void on_previous_clicked(GtkButton*, gpointer data) { step(*static_cast<WebWindow*>(data), true); }

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                       event->keyval == GDK_KEY_ISO_Enter;
    if (!enter || !(event->state & GDK_SHIFT_MASK)) return FALSE;
    step(*static_cast<WebWindow*>(data), true);
    return TRUE;
}

void on_counted(WebKitFindController*, guint count, gpointer data) {
    FindBar* shown = static_cast<WebWindow*>(data)->browser().find_bar();
    if (!shown) return;
    FindBar& bar = *shown;
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
    if (!text || !*text) return;
    if (count == 0) {
        show_count(bar, "No matches", true);
    } else if (count == 1) {
        show_count(bar, "1 match", false);
    } else {
        show_count(bar, std::to_string(count) + " matches", false);
    }
}

void on_failed(WebKitFindController*, gpointer data) {
    FindBar* shown = static_cast<WebWindow*>(data)->browser().find_bar();
    if (!shown) return;
    FindBar& bar = *shown;
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
    if (text && *text) show_count(bar, "No matches", true);
}

// Closed (Escape, its close button): the page's highlight goes and the page has the focus again.
void on_search_mode(GObject*, GParamSpec*, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    FindBar& bar = *window.browser().find_bar();
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar.bar))) return;
    webkit_find_controller_search_finish(controller_of(window));
    show_count(bar, "", false);
    gtk_widget_grab_focus(GTK_WIDGET(window.web_view()));
}

FindBar& make_find_bar(WebWindow& window) {
    auto bar = std::unique_ptr<FindBar, FindBarDelete>(new FindBar);

    bar->bar = gtk_search_bar_new();
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar->bar), TRUE);
    // The bar opens at once rather than sliding in: while it slides its entry is not on the
    // screen yet, and what the user types right after Ctrl+F would be lost.
    if (GtkWidget* revealer = gtk_bin_get_child(GTK_BIN(bar->bar)); GTK_IS_REVEALER(revealer)) {
        gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);
    }
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    bar->entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(bar->entry), 32);
    gtk_entry_set_placeholder_text(GTK_ENTRY(bar->entry), "Find in page");
    gtk_widget_set_tooltip_text(bar->entry, "Find in page");

    GtkWidget* arrows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(arrows), GTK_STYLE_CLASS_LINKED);
    GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(previous, "Previous match (Shift+Enter)");
    GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(next, "Next match (Enter)");
    gtk_container_add(GTK_CONTAINER(arrows), previous);
    gtk_container_add(GTK_CONTAINER(arrows), next);

    bar->count = gtk_label_new("");
    gtk_label_set_width_chars(GTK_LABEL(bar->count), 12);
    gtk_label_set_xalign(GTK_LABEL(bar->count), 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar->count), GTK_STYLE_CLASS_DIM_LABEL);

    gtk_container_add(GTK_CONTAINER(row), bar->entry);
    gtk_container_add(GTK_CONTAINER(row), arrows);
    gtk_container_add(GTK_CONTAINER(row), bar->count);
    gtk_container_add(GTK_CONTAINER(bar->bar), row);
    // Escape in the entry ends the search mode.
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar->bar), GTK_ENTRY(bar->entry));

    gtk_box_pack_start(GTK_BOX(window.browser().content()), bar->bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar->bar);

    window.connect(bar->entry, "search-changed", G_CALLBACK(on_search_changed));
    window.connect(bar->entry, "activate", G_CALLBACK(on_activate));
    window.connect(bar->entry, "next-match", G_CALLBACK(on_next_match));
    window.connect(bar->entry, "previous-match", G_CALLBACK(on_previous_match));
    window.connect(bar->entry, "key-press-event", G_CALLBACK(on_entry_key));
    window.connect(next, "clicked", G_CALLBACK(on_next_clicked));
    window.connect(previous, "clicked", G_CALLBACK(on_previous_clicked));
    window.connect(bar->bar, "notify::search-mode-enabled", G_CALLBACK(on_search_mode));

    return window.browser().keep_find_bar(std::move(bar));
}

}  // namespace

void connect_find_results(WebWindow& window) {
    WebKitFindController* controller = controller_of(window);
    window.connect(controller, "counted-matches", G_CALLBACK(on_counted));
    window.connect(controller, "failed-to-find-text", G_CALLBACK(on_failed));
}

void show_find_bar(WebWindow& window) {
    FindBar& bar = window.browser().find_bar() ? *window.browser().find_bar() : make_find_bar(window);
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar.bar), TRUE);
    gtk_widget_grab_focus(bar.entry);
    // Ctrl+F again selects what was typed, so that typing replaces it.
    gtk_editable_select_region(GTK_EDITABLE(bar.entry), 0, -1);
    // Opened again on a text it had: the page shows its matches again.
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
    if (text && *text) search(window);
}

void find_again(WebWindow& window, bool backwards) {
    FindBar* bar = window.browser().find_bar();
    if (!bar || !gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar->bar))) {
        show_find_bar(window);
        return;
    }
    step(window, backwards);
}

}  // namespace shell::gtk
