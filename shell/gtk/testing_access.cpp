#include "testing_access.h"

#include <jsc/jsc.h>

#include "gtk_backend.h"

namespace shell::gtk::testing {

namespace {

WebWindow* window_of(const AppHandle& app, std::string_view label) {
    auto* backend = dynamic_cast<GtkBackend*>(app.backend().get());
    return backend ? backend->find_window(label) : nullptr;
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    if (condition()) return true;
    bool expired = false;
    const guint timer = g_timeout_add(static_cast<guint>(limit.count()), [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    // A condition may depend on things outside the main loop (another process, a file): look
    // again at least every 50 ms, not only when the loop has something to do.
    const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = false;
    while (!(held = condition()) && !expired) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    if (!expired) g_source_remove(timer);
    return held;
}

void run_for(std::chrono::milliseconds duration) {
    (void)wait_until([] { return false; }, duration);
}

void post(std::function<void()> function) {
    auto* task = new std::function<void()>(std::move(function));
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }, task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<Json> evaluate(const AppHandle& app, std::string_view label, std::string_view body,
                      std::chrono::milliseconds limit) {
    WebWindow* window = window_of(app, label);
    if (!window) return std::unexpected("no such window");
    struct Outcome {
        bool done = false;
        Result<Json> result = std::unexpected("no answer");
    };
    auto outcome = std::make_shared<Outcome>();
    auto* keep = new std::shared_ptr<Outcome>(outcome);
    const std::string source(body);
    webkit_web_view_call_async_javascript_function(
        window->web_view.get(), source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
            Outcome& out = **held;
            out.done = true;
            ErrorSlot error;
            auto value = adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result,
                                                                                   error.out()));
            if (!value) {
                out.result = std::unexpected(std::string(error.message()));
                return;
            }
            if (jsc_value_is_undefined(value.get())) {
                out.result = Json(nullptr);
                return;
            }
            GCharPtr json(jsc_value_to_json(value.get(), 0));
            if (!json) {
                out.result = Json(nullptr);
                return;
            }
            out.result = Json::parse(json.get(), nullptr, false);
        },
        keep);
    if (!wait_until([&] { return outcome->done; }, limit)) return std::unexpected("the script did not answer in time");
    return outcome->result;
}

bool click(const AppHandle& app, std::string_view label, double x, double y) {
    WebWindow* window = window_of(app, label);
    if (!window) return false;
    GtkWidget* view = GTK_WIDGET(window->web_view.get());
    GtkWidget* toplevel = GTK_WIDGET(window->window.get());
    GdkWindow* surface = gtk_widget_get_window(toplevel);
    if (!surface || !gtk_widget_get_mapped(view)) return false;
    int left = 0, top = 0, inside_x = 0, inside_y = 0;
    gdk_window_get_origin(surface, &left, &top);
    if (!gtk_widget_translate_coordinates(view, toplevel, static_cast<int>(x), static_cast<int>(y), &inside_x,
                                          &inside_y)) {
        return false;
    }
    // xdotool goes through the XTEST extension: the display server delivers the click as it
    // delivers a mouse's.
    const std::string command = "xdotool mousemove --sync " + std::to_string(left + inside_x) + " " +
                                std::to_string(top + inside_y) + " click 1";
    gint status = 0;
    ErrorSlot error;
    if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, error.out())) return false;
    return g_spawn_check_wait_status(status, nullptr);
}

int finished_loads(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    return window ? window->finished_loads : -1;
}

bool wait_for_load(const AppHandle& app, std::string_view label, int before, std::chrono::milliseconds limit) {
    return wait_until([&] { return finished_loads(app, label) > before; }, limit);
}

std::optional<int> main_response_status(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return std::nullopt;
    WebKitWebResource* resource = webkit_web_view_get_main_resource(window->web_view.get());
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    if (!response) return std::nullopt;
    return static_cast<int>(webkit_uri_response_get_status_code(response));
}

std::optional<Geometry> geometry(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return std::nullopt;
    Geometry out;
    gtk_window_get_size(window->window.get(), &out.width, &out.height);
    gtk_window_get_position(window->window.get(), &out.x, &out.y);
    return out;
}

std::optional<Geometry> web_view_allocation(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return std::nullopt;
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(window->web_view.get()), &allocation);
    return Geometry{allocation.x, allocation.y, allocation.width, allocation.height};
}

bool resize(const AppHandle& app, std::string_view label, int width, int height) {
    WebWindow* window = window_of(app, label);
    if (!window) return false;
    gtk_window_resize(window->window.get(), width, height);
    return true;
}

bool move(const AppHandle& app, std::string_view label, int x, int y) {
    WebWindow* window = window_of(app, label);
    if (!window) return false;
    gtk_window_move(window->window.get(), x, y);
    return true;
}

bool minimize(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return false;
    gtk_window_iconify(window->window.get());
    return true;
}

bool maximize(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return false;
    gtk_window_maximize(window->window.get());
    return true;
}

bool request_close(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return false;
    gtk_window_close(window->window.get());
    return true;
}

std::optional<WindowFlags> window_flags(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(window->window.get());
    WindowFlags flags;
    flags.visible = gtk_widget_get_visible(widget);
    flags.mapped = gtk_widget_get_mapped(widget);
    flags.active = gtk_window_is_active(window->window.get());
    flags.decorated = gtk_window_get_decorated(window->window.get());
    if (GdkWindow* surface = gtk_widget_get_window(widget)) {
        const GdkWindowState state = gdk_window_get_state(surface);
        flags.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        flags.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    return flags;
}

std::optional<std::string> window_title(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return std::nullopt;
    const gchar* title = gtk_window_get_title(window->window.get());
    return std::string(title ? title : "");
}

std::optional<bool> window_has_icon(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return std::nullopt;
    return gtk_window_get_icon(window->window.get()) != nullptr;
}

int toplevel_window_count() {
    GList* toplevels = gtk_window_list_toplevels();
    int count = 0;
    for (GList* item = toplevels; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window))) {
            ++count;
        }
    }
    g_list_free(toplevels);
    return count;
}

std::string glib_user_data_dir() { return g_get_user_data_dir(); }
std::string glib_user_config_dir() { return g_get_user_config_dir(); }

std::optional<std::string> default_handler_for(std::string_view content_type) {
    auto info = adopt(g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE));
    if (!info) return std::nullopt;
    const char* id = g_app_info_get_id(info.get());
    return id ? std::optional<std::string>(id) : std::nullopt;
}

}  // namespace shell::gtk::testing
