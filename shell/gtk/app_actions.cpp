// The application's actions on the desktop. `app.quit` is what the desktop's own "Quit" of the
// application activates (over org.gtk.Actions on the session bus); Ctrl+Q asks the same. The
// program decides what quitting means: the shell only tells it.
#include "gtk_backend.h"

namespace shell::gtk {

namespace {

void on_quit(GSimpleAction*, GVariant*, gpointer backend) { request_quit(*static_cast<GtkBackend*>(backend)); }

}  // namespace

void add_application_actions(GtkBackend& backend, GApplication* application) {
    auto quit = adopt(g_simple_action_new("quit", nullptr));
    g_signal_connect(quit.get(), "activate", G_CALLBACK(on_quit), &backend);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit.get()));
}

void request_quit(GtkBackend& backend) { backend.send_run_event(RunEvent(RunEvent::Kind::QuitRequested)); }

}  // namespace shell::gtk
