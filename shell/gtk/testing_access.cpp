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

int finished_loads(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    return window ? window->finished_loads : -1;
}

bool wait_for_load(const AppHandle& app, std::string_view label, int before, std::chrono::milliseconds limit) {
    return wait_until([&] { return finished_loads(app, label) > before; }, limit);
}

bool download_uri(const AppHandle& app, std::string_view label, std::string_view uri) {
    WebWindow* window = window_of(app, label);
    if (!window) return false;
    // The web view hands the download to the web context; nothing of it stays with the caller.
    g_object_unref(webkit_web_view_download_uri(window->web_view.get(), std::string(uri).c_str()));
    return true;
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

std::optional<bool> web_process_responsive(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return std::nullopt;
    return webkit_web_view_get_is_web_process_responsive(window->web_view.get()) != FALSE;
}

std::optional<bool> unresponsive_offer_shown(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window || !window->unresponsive_bar) return std::nullopt;
    return gtk_widget_get_visible(window->unresponsive_bar) != FALSE;
}

bool answer_unresponsive_offer(const AppHandle& app, std::string_view label, bool reload) {
    WebWindow* window = window_of(app, label);
    if (!window || !window->unresponsive_bar || !gtk_widget_get_visible(window->unresponsive_bar)) return false;
    // The button the user would press.
    const char* wanted = reload ? "Reload" : "Wait";
    GtkWidget* area = gtk_info_bar_get_action_area(GTK_INFO_BAR(window->unresponsive_bar));
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
    bool pressed = false;
    for (GList* item = buttons; item && !pressed; item = item->next) {
        if (GTK_IS_BUTTON(item->data) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(item->data)), wanted) == 0) {
            gtk_button_clicked(GTK_BUTTON(item->data));
            pressed = true;
        }
    }
    g_list_free(buttons);
    return pressed;
}

bool press_key(const AppHandle& app, std::string_view label) {
    WebWindow* window = window_of(app, label);
    if (!window) return false;
    GtkWidget* view = GTK_WIDGET(window->web_view.get());
    GdkWindow* surface = gtk_widget_get_window(view);
    if (!surface) return false;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(surface));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = GDK_KEY_a;
        event->key.string = g_strdup("a");
        event->key.length = 1;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
        if (seat) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(surface)), GDK_KEY_a,
                                              &keys, &count) && count > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        }
        g_free(keys);
        gtk_widget_event(view, event);
        gdk_event_free(event);
    }
    return true;
}

void set_unresponsive_offer_delay(std::chrono::milliseconds delay) { shell::gtk::set_unresponsive_offer_delay(delay); }

std::vector<std::string> unresponsive_offer_texts(const AppHandle& app, std::string_view label) {
    std::vector<std::string> texts;
    WebWindow* window = window_of(app, label);
    if (!window || !window->unresponsive_bar) return texts;
    auto* bar = GTK_INFO_BAR(window->unresponsive_bar);
    for (GtkWidget* area : {gtk_info_bar_get_content_area(bar), gtk_info_bar_get_action_area(bar)}) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* item = children; item; item = item->next) {
            if (GTK_IS_LABEL(item->data)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(item->data)));
            if (GTK_IS_BUTTON(item->data)) texts.emplace_back(gtk_button_get_label(GTK_BUTTON(item->data)));
        }
        g_list_free(children);
    }
    return texts;
}

unsigned web_process_memory_limit_mib() { return shell::gtk::web_process_memory_limit_mib(); }
void set_web_process_memory_limit(unsigned mib) { shell::gtk::set_web_process_memory_limit(mib); }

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
