/* The yardstick of the second-launch benchmark: a bare process start of a GTK program, which
 * connects to the display and leaves again. */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("%s: cannot open the display\n", argv[0]);
        return 1;
    }
    return 0;
}
