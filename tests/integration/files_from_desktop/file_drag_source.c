/* A window of another program that offers a file for dragging, as a file manager does:
 *   file_drag_source URI X Y
 * It shows a 200 x 200 window at X, Y holding the file, prints "ready" once it shows, and runs
 * until it is ended or its standard input closes. */
#include <gtk/gtk.h>
#include <stdio.h>

static void give(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info, guint time,
                 gpointer uri) {
    (void)widget, (void)context, (void)info, (void)time;
    gchar *uris[] = {uri, NULL};
    gtk_selection_data_set_uris(data, uris);
}

static gboolean shown(GtkWidget *widget, GdkEvent *event, gpointer data) {
    (void)widget, (void)event, (void)data;
    printf("ready\n");
    fflush(stdout);
    return FALSE;
}

static gboolean input_closed(GIOChannel *channel, GIOCondition condition, gpointer data) {
    (void)channel, (void)condition, (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc != 4) {
        fprintf(stderr, "usage: file_drag_source URI X Y\n");
        return 2;
    }
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *handle = gtk_button_new_with_label("file");
    gtk_container_add(GTK_CONTAINER(window), handle);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
    GtkTargetEntry target = {"text/uri-list", 0, 0};
    gtk_drag_source_set(handle, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(handle, "drag-data-get", G_CALLBACK(give), argv[1]);
    g_signal_connect(window, "map-event", G_CALLBACK(shown), NULL);
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_HUP | G_IO_ERR | G_IO_IN, input_closed, NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
