// The tests' access to the GTK backend: what they read of a window comes from the window's own
// inspection (shell/gtk/inspection.h), and the rest from the toolkit's widgets it names.
#include "testing_access.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include <gdk/gdkx.h>
#include <jsc/jsc.h>

#include <shell/gtk/inspection.h>

namespace shell::gtk::testing {

namespace {

using Window = std::optional<WindowInspection>;

// The lookup is made afresh by each caller, so a label whose window has gone meanwhile comes back
// empty and not as stale widget pointers.
Window window_of(const AppHandle& app, std::string_view label) { return inspect_window(app, label); }

// Does `act` to the window of that label; false when there is none.
bool act_on(const AppHandle& app, std::string_view label, const std::function<void(const WindowInspection&)>& act) {
    // `act` runs before this returns, so the callers' lambdas may capture their arguments by
    // reference. True says that the window was there, not that the action has taken effect.
    Window window = window_of(app, label);
    if (!window) return false;
    act(*window);
    return true;
}

// A main-loop source that goes with its owner, unless it has ended by itself (release).
struct Source {
    // 0 stands for no source: GLib never hands out that id.
    guint id = 0;
    ~Source() {
        // Removing an id that GLib no longer knows is an error it logs, so a source that ends by
        // itself has to set the id to 0 first, as the timer in wait_until does.
        if (id) g_source_remove(id);
    }
};

// Takes over one full reference and drops it at the end of the scope. An empty one calls nothing,
// so it can wrap a result that may be null; a borrowed pointer needs g_object_ref before it goes
// in here.
template <class T>
using Unref = std::unique_ptr<T, decltype([](T* object) { g_object_unref(object); })>;
using FreeChars = std::unique_ptr<gchar, decltype([](gchar* text) { g_free(text); })>;

// Visits the widget and everything inside it, depth first and the containers' own parts too,
// until `visit` returns true; whether it did.
bool walk(GtkWidget* widget, const std::function<bool(GtkWidget*)>& visit) {
    // The widget itself is tried before its children, so a match on an outer widget wins over one
    // deeper inside it.
    if (visit(widget)) return true;
    if (!GTK_IS_CONTAINER(widget)) return false;
    // The toolkit's callback is a plain function with one data pointer, so the visitor and the
    // stop flag travel in this struct. It lives on the stack, which is enough because the walk
    // over the children ends before this call returns.
    struct Walk {
        const std::function<bool(GtkWidget*)>& visit;
        bool stopped = false;
    } state{visit};
    // forall also passes the internal children, which foreach would leave out; the labels and
    // buttons of the dialogs looked into below may be such parts.
    gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
        auto& state = *static_cast<Walk*>(data);
        // The toolkit offers no way to break off the iteration. Once a child has stopped the walk,
        // its remaining siblings are still passed here but no longer visited.
        if (!state.stopped) state.stopped = walk(child, state.visit);
    }, &state);
    return state.stopped;
}

}  // namespace

// Runs the main loop until the condition holds or the limit is over; the result is the condition's
// last answer. The condition is called many times and on this thread, so it should be cheap and
// free of side effects that add up.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // A condition that holds already costs no turn of the loop, even with a limit of 0.
    if (condition()) return true;
    struct Limit {
        Source timer;
        bool expired = false;
    } time_limit;
    // The data points into this stack frame. That works because the timer is removed with
    // `time_limit`, by the destructor of its Source, if it hasn't fired by the time the function
    // returns.
    time_limit.timer.id = g_timeout_add(static_cast<guint>(limit.count()), [](gpointer data) -> gboolean {
        auto& reached = *static_cast<Limit*>(data);
        reached.timer.id = 0;  // this source ends here
        reached.expired = true;
        return G_SOURCE_REMOVE;
    }, &time_limit);
    // A condition may depend on things outside the main loop (another process, a file): look
    // again at least every 50 ms, not only when the loop has something to do.
    const Source tick{g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)};
    // The condition is looked at before the expiry, so it gets one more chance after the timer has
    // fired. With a limit of 120 ms and an idle loop the looks come at about 0, 50, 100 and 120
    // ms, and the last one decides. The iteration blocks until some source is ready, which the
    // tick guarantees.
    bool held = false;
    while (!(held = condition()) && !time_limit.expired) g_main_context_iteration(nullptr, TRUE);
    return held;
}

// The condition never holds, so the loop runs for the full duration and the result, false each
// time, says nothing.
void run_for(std::chrono::milliseconds duration) {
    (void)wait_until([] { return false; }, duration);
}

// Queues the function for a later turn of the default main context and returns at once. The
// function is moved to the heap, so whatever it captures by reference must still be there when the
// loop gets to it.
void post(std::function<void()> function) {
    auto* task = new std::function<void()>(std::move(function));
    // An idle source normally waits behind all work of default priority; raised to that priority,
    // the function takes its turn with timeouts and other ordinary sources and isn't held up by a
    // busy loop. The destroy notification frees it, also when the source is removed without having
    // run.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removes the source after one run, which triggers the deletion of the function.
        return G_SOURCE_REMOVE;
    }, task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Runs `body` as the body of an async function in the page and turns the main loop until the
// answer is in. A value comes back only through `return`: "return 1 + 1" gives 2, while "1 + 1"
// gives null. A promise is awaited first, within the same limit.
Result<Json> evaluate_in(WebKitWebView* web_view, std::string_view body, std::chrono::milliseconds limit) {
    // `result` starts as an error, so an outcome nobody filled in can't be taken for a value.
    struct Outcome {
        bool done = false;
        Result<Json> result = std::unexpected("no answer");
    };
    // Shared between this call and the callback: after a timeout this function has returned, yet
    // the engine may still answer, and the callback must then have something valid to write to.
    auto outcome = std::make_shared<Outcome>();
    // Carries the callback's share through the C data pointer; the callback takes it back and
    // deletes it.
    auto* keep = new std::shared_ptr<Outcome>(outcome);
    // A string_view need not end in a null byte, and the caller's text may go away; the copy
    // settles both.
    const std::string source(body);
    webkit_web_view_call_async_javascript_function(
        web_view, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // Holds the callback's share until the end of the scope, so each of the early returns
            // below releases it.
            std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
            Outcome& out = **held;
            // Set first because every way out from here counts as an answer, errors included;
            // otherwise the waiter would sit out its limit.
            out.done = true;
            GError* error = nullptr;
            Unref<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
            // No value means that the script threw, didn't compile or was cut off; the engine's
            // message becomes the error of the result.
            if (!value) {
                out.result = std::unexpected(std::string(error ? error->message : "no answer"));
                g_clear_error(&error);
                return;
            }
            // undefined has no form in JSON, so a script that returns nothing is reported as null.
            // The caller can't tell it from a script that returns null itself.
            if (jsc_value_is_undefined(value.get())) {
                out.result = Json(nullptr);
                return;
            }
            // Gives no text for values JSON can't express, such as a function; these become null
            // as well.
            FreeChars json(jsc_value_to_json(value.get(), 0));
            if (!json) {
                out.result = Json(nullptr);
                return;
            }
            // Parses without exceptions, since this runs inside a C callback: text that isn't JSON
            // would give a discarded value.
            out.result = Json::parse(json.get(), nullptr, false);
        },
        keep);
    // Giving up doesn't stop the script: it may still run on in the page and change it after this
    // error has been returned.
    if (!wait_until([&] { return outcome->done; }, limit)) return std::unexpected("the script did not answer in time");
    return outcome->result;
}

}  // namespace

// Works on the window's current web view; evaluate_in_ready_view does the same for the one kept
// beneath it.
Result<Json> evaluate(const AppHandle& app, std::string_view label, std::string_view body,
                      std::chrono::milliseconds limit) {
    Window window = window_of(app, label);
    if (!window) return std::unexpected("no such window");
    return evaluate_in(window->web_view, body, limit);
}

// `x` and `y` count from the web view's top left corner and lose their fractions. True means that
// xdotool ended well; the page gets the click once the main loop runs again, so a test still has
// to wait for its effect.
bool click(const AppHandle& app, std::string_view label, double x, double y) {
    Window window = window_of(app, label);
    if (!window) return false;
    GtkWidget* view = GTK_WIDGET(window->web_view);
    GtkWidget* toplevel = GTK_WIDGET(window->window);
    GdkWindow* surface = gtk_widget_get_window(toplevel);
    // A window without a surface, or a view that isn't mapped, has no place on the screen that
    // could be clicked.
    if (!surface || !gtk_widget_get_mapped(view)) return false;
    int left = 0, top = 0, inside_x = 0, inside_y = 0;
    // Two steps lead to the screen: the view's point within the top-level window, plus the
    // window's origin on the screen. With the origin at (100, 50) and the view 40 below the
    // window's top, the point (10.7, 20) becomes (10, 60) in the window and (110, 110) on the
    // screen.
    gdk_window_get_origin(surface, &left, &top);
    if (!gtk_widget_translate_coordinates(view, toplevel, static_cast<int>(x), static_cast<int>(y), &inside_x,
                                          &inside_y)) {
        return false;
    }
    // xdotool goes through the XTEST extension: the display server delivers the click as it
    // delivers a mouse's. Its --sync waits for the pointer to move, which it never does when it
    // is there already (the same place clicked twice): then the pointer is left where it is.
    const int to_x = left + inside_x;
    const int to_y = top + inside_y;
    // Stays at -1 when the display names no pointer, which differs from a target on the screen, so
    // the move is then made.
    int at_x = -1, at_y = -1;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface))) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) gdk_device_get_position(pointer, nullptr, &at_x, &at_y);
    }
    // For the target (110, 110) the whole command is "xdotool mousemove --sync 110 110 click 1",
    // or "xdotool click 1" when the pointer is there already.
    const std::string move = at_x == to_x && at_y == to_y
                                 ? std::string()
                                 : "mousemove --sync " + std::to_string(to_x) + " " + std::to_string(to_y) + " ";
    const std::string command = "xdotool " + move + "click 1";
    gint status = 0;
    // Blocks until xdotool has ended, with the main loop standing still. That is fine for a click,
    // which waits in the event queue; a drag needs the loop meanwhile, see drag_to_web_view.
    if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr)) return false;
    return g_spawn_check_wait_status(status, nullptr);
}

// -1 for a missing window keeps it apart from a window that hasn't finished a load yet.
int finished_loads(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    return window ? window->finished_loads : -1;
}

// Take `before` from finished_loads ahead of the step that starts the load; taken afterwards, a
// fast load may be in it already and the wait runs out. With 2 before, the third finished load
// ends the wait. A window that is gone counts as -1 and so never satisfies a `before` of 0 or
// more.
bool wait_for_load(const AppHandle& app, std::string_view label, int before, std::chrono::milliseconds limit) {
    return wait_until([&] { return finished_loads(app, label) > before; }, limit);
}

// True says that the window exists and the download was asked for, not that it succeeds.
bool download_uri(const AppHandle& app, std::string_view label, std::string_view uri) {
    return act_on(app, label, [&](const WindowInspection& window) {
        // The web view hands the download to the web context; nothing of it stays with the caller.
        g_object_unref(webkit_web_view_download_uri(window.web_view, std::string(uri).c_str()));
    });
}

// Nothing while there is no window, no main resource or no response to it yet, so a test can poll
// this during a load.
std::optional<int> main_response_status(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    // The resource and its response belong to the web view and are not released here.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(window->web_view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    if (!response) return std::nullopt;
    return static_cast<int>(webkit_uri_response_get_status_code(response));
}

// The size is that of the window's own area without the window manager's frame; the position is
// the one that gtk_window_move would take to put the window where it is.
std::optional<Geometry> geometry(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    Geometry out;
    gtk_window_get_size(window->window, &out.width, &out.height);
    gtk_window_get_position(window->window, &out.x, &out.y);
    return out;
}

// Position and size within the window's layout, not on the screen; geometry() tells where the
// window is.
std::optional<Geometry> web_view_allocation(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(window->web_view), &allocation);
    return Geometry{allocation.x, allocation.y, allocation.width, allocation.height};
}

// This and the three functions after it only send a request to the window manager, which answers
// in its own time or not at all. Read the outcome through geometry() or window_flags() with
// wait_until, not right after the call.
bool resize(const AppHandle& app, std::string_view label, int width, int height) {
    return act_on(app, label, [&](const WindowInspection& window) {
        gtk_window_resize(window.window, width, height);
    });
}

bool move(const AppHandle& app, std::string_view label, int x, int y) {
    return act_on(app, label, [&](const WindowInspection& window) {
        gtk_window_move(window.window, x, y);
    });
}

bool minimize(const AppHandle& app, std::string_view label) {
    return act_on(app, label, [&](const WindowInspection& window) {
        gtk_window_iconify(window.window);
    });
}

bool maximize(const AppHandle& app, std::string_view label) {
    return act_on(app, label, [&](const WindowInspection& window) {
        gtk_window_maximize(window.window);
    });
}

// Takes the way of the close button: the toolkit sends a delete event from the main loop, which a
// handler may refuse. The window is therefore still there when this returns.
bool request_close(const AppHandle& app, std::string_view label) {
    return act_on(app, label, [&](const WindowInspection& window) {
        gtk_window_close(window.window);
    });
}

// `visible` is what the program asked of the widget, while `mapped` and the window states tell how
// far that has come.
std::optional<WindowFlags> window_flags(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(window->window);
    WindowFlags flags;
    flags.visible = gtk_widget_get_visible(widget);
    flags.mapped = gtk_widget_get_mapped(widget);
    flags.active = gtk_window_is_active(window->window);
    flags.decorated = gtk_window_get_decorated(window->window);
    // A window not realized yet has no surface and thus no state; minimized and maximized then
    // keep their initial values.
    if (GdkWindow* surface = gtk_widget_get_window(widget)) {
        const GdkWindowState state = gdk_window_get_state(surface);
        flags.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        flags.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    return flags;
}

// A window without a title gives an empty string, a missing window gives nothing.
std::optional<std::string> window_title(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    const gchar* title = gtk_window_get_title(window->window);
    return std::string(title ? title : "");
}

// Sees an icon set on this very window; a default icon meant for all windows doesn't count.
std::optional<bool> window_has_icon(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    return gtk_window_get_icon(window->window) != nullptr;
}

namespace {

// The first match in depth-first order, or null. A widget that was never given a name answers with
// its type's name, so `name` should differ from those.
GtkWidget* find_named(GtkWidget* widget, std::string_view name) {
    GtkWidget* found = nullptr;
    walk(widget, [&](GtkWidget* each) {
        if (gtk_widget_get_name(each) == name) found = each;
        return found != nullptr;
    });
    return found;
}

// A bar that exists but is hidden counts as no prompt, so an answered prompt and one never asked
// look alike to the callers.
GtkWidget* shown_prompt(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return nullptr;
    GtkWidget* bar = find_named(GTK_WIDGET(window->window), "permission-prompt");
    return bar && gtk_widget_get_visible(bar) ? bar : nullptr;
}

// The text of the labels inside the widget, one after another.
std::string label_text(GtkWidget* widget) {
    // Hidden labels are included and nothing is put between the texts: "Allow" followed by
    // "camera?" gives "Allowcamera?". Tests should therefore look for a part of the text. The
    // visitor returns false throughout so that the walk reaches all labels.
    std::string text;
    walk(widget, [&](GtkWidget* each) {
        if (GTK_IS_LABEL(each)) text += gtk_label_get_text(GTK_LABEL(each));
        return false;
    });
    return text;
}

}  // namespace

// Reads the content area alone, which keeps the labels of the bar's buttons out of the text.
std::optional<std::string> permission_prompt(const AppHandle& app, std::string_view label) {
    GtkWidget* bar = shown_prompt(app, label);
    if (!bar) return std::nullopt;
    return label_text(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar)));
}

bool answer_permission_prompt(const AppHandle& app, std::string_view label, bool allow) {
    GtkWidget* bar = shown_prompt(app, label);
    if (!bar) return false;
    // Emits the response a press on the button would, and the bar's handlers run before this
    // returns.
    gtk_info_bar_response(GTK_INFO_BAR(bar), allow ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_REJECT);
    return true;
}

// The engine's mock camera and microphone take the place of real ones, so a page can be granted
// capture on a machine that has neither. Set it before the page asks for a device.
bool use_stand_in_capture_devices(const AppHandle& app, std::string_view label) {
    return act_on(app, label, [&](const WindowInspection& window) {
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(window.web_view), TRUE);
    });
}

// The qualified name matters: inside this namespace the bare one would find this function again
// and call itself without end. The same goes for the other wrappers that share their name with a
// function of the backend.
void cap_response_limits(std::optional<std::chrono::milliseconds> cap) { gtk::cap_response_limits(cap); }

namespace {

// The engine's question widget inside one of the window's web views, and that view.
struct Question {
    // Both pointers are borrowed from the widget tree and are good only until the main loop runs
    // again, when the engine may take the question down.
    GtkWidget* dialog = nullptr;
    GtkWidget* view = nullptr;
};

// Searches the whole view area, not just the view the window works with, so a question in a
// covered view is found too. Whether a user could see it is for authentication_question to say.
std::optional<Question> find_question(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    std::optional<Question> found;
    walk(window->view_area, [&](GtkWidget* each) {
        // Recognized by its type's name because the engine's public headers don't declare this
        // widget. Should the engine rename it, questions would no longer be found, with no error
        // to show for it.
        if (std::string_view(G_OBJECT_TYPE_NAME(each)) != "WebKitAuthenticationDialog") return false;
        GtkWidget* view = gtk_widget_get_ancestor(each, WEBKIT_TYPE_WEB_VIEW);
        found = Question{each, view};
        return true;
    });
    return found;
}

// A child's place in the overlay's stack: a higher index is drawn over a lower one. A child for
// which the overlay gives no index stays at -1, below all the others.
int overlay_index(GtkWidget* overlay, GtkWidget* child) {
    int index = -1;
    gtk_container_child_get(GTK_CONTAINER(overlay), child, "index", &index, nullptr);
    return index;
}

// Whether a shown child of the overlay lies above this one.
bool covered(GtkWidget* overlay, GtkWidget* child) {
    // Strictly above, so the child doesn't cover itself, and hidden siblings don't count. For a
    // child at index 0, a shown sibling at 1 covers it and a hidden one doesn't. Any shown widget
    // above is enough, however small; areas aren't compared.
    struct Look {
        GtkWidget* overlay;
        int own;
        bool above = false;
    } look{overlay, overlay_index(overlay, child)};
    gtk_container_foreach(GTK_CONTAINER(overlay), [](GtkWidget* each, gpointer data) {
        auto& look = *static_cast<Look*>(data);
        if (gtk_widget_get_visible(each) && overlay_index(look.overlay, each) > look.own) look.above = true;
    }, &look);
    return look.above;
}

// The shown child of the overlay that lies above every other.
GtkWidget* topmost(GtkWidget* overlay) {
    // With children at 0 and 1 shown and 2 hidden, the one at 1 is returned. The search starts at
    // -1 and wants more than that, so a child without an index is never chosen; null when no child
    // qualifies.
    struct Look {
        GtkWidget* overlay;
        GtkWidget* top = nullptr;
        int index = -1;
    } look{overlay};
    gtk_container_foreach(GTK_CONTAINER(overlay), [](GtkWidget* each, gpointer data) {
        auto& look = *static_cast<Look*>(data);
        const int index = overlay_index(look.overlay, each);
        if (gtk_widget_get_visible(each) && index > look.index) {
            look.top = each;
            look.index = index;
        }
    }, &look);
    return look.top;
}

}  // namespace

// The address of the page the user sees, which need not be the one of the view the window works
// with: another view may still lie on top of it.
std::optional<std::string> shown_address(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    GtkWidget* top = topmost(window->view_area);
    // Something other than a web view on top means that no page's address is shown, which isn't
    // the same as a view with an empty address.
    if (!top || !WEBKIT_IS_WEB_VIEW(top)) return std::nullopt;
    const gchar* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(top));
    return std::string(uri ? uri : "");
}

namespace {

// The web view of the window's view area that the window doesn't work with (and that isn't the
// view left on top of it): the one readied for the web.
WebKitWebView* ready_web_view(const WindowInspection& window) {
    // Tells the views apart by their place alone: a web view, not the window's current one, with
    // something shown above it. If several fit, the last one passed by the overlay is taken.
    struct Look {
        const WindowInspection& window;
        WebKitWebView* found = nullptr;
    } look{window};
    gtk_container_foreach(GTK_CONTAINER(window.view_area), [](GtkWidget* each, gpointer data) {
        auto& look = *static_cast<Look*>(data);
        if (WEBKIT_IS_WEB_VIEW(each) && WEBKIT_WEB_VIEW(each) != look.window.web_view &&
            covered(look.window.view_area, each)) {
            look.found = WEBKIT_WEB_VIEW(each);
        }
    }, &look);
    return look.found;
}

}  // namespace

// A snapshot for checking that the view in reserve stays out of the user's way: what it has
// loaded, whether it could take the keyboard focus and whether it is hidden beneath the current
// view.
std::optional<ReadyView> ready_view(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    WebKitWebView* view = ready_web_view(*window);
    if (!view) return std::nullopt;
    const gchar* uri = webkit_web_view_get_uri(view);
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view);
    // `history` counts the entries behind the current one plus the current one itself: two pages
    // back and one shown make 3, a view that never loaded anything has 0. Forward entries are left
    // out.
    return ReadyView{
        .address = uri ? uri : "",
        .history = static_cast<int>(g_list_length(webkit_back_forward_list_get_back_list(history))) +
                   (webkit_back_forward_list_get_current_item(history) ? 1 : 0),
        .loading = webkit_web_view_is_loading(view) != FALSE,
        .focusable = gtk_widget_get_can_focus(GTK_WIDGET(view)) != FALSE,
        .focused = gtk_widget_has_focus(GTK_WIDGET(view)) != FALSE,
        .covered = covered(window->view_area, GTK_WIDGET(view)),
    };
}

// The two errors let a test tell a missing window from a window that has no view in reserve at the
// moment.
Result<Json> evaluate_in_ready_view(const AppHandle& app, std::string_view label, std::string_view body,
                                    std::chrono::milliseconds limit) {
    Window window = window_of(app, label);
    if (!window) return std::unexpected("no such window");
    WebKitWebView* view = ready_web_view(*window);
    if (!view) return std::unexpected("the window has no ready view");
    return evaluate_in(view, body, limit);
}

// `rgb` is written as 0xRRGGBB, so 0xff8000 means red 255, green 128, blue 0. The match is exact:
// smoothed edges and blended colours don't count, which makes large plain areas the best thing to
// look for.
std::optional<long> pixels_of_colour(const AppHandle& app, std::string_view label, unsigned rgb) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->window));
    // An unmapped window has no pixels on the display to read; that gives nothing, as opposed to a
    // count of 0.
    if (!surface || !gtk_widget_get_mapped(GTK_WIDGET(window->window))) return std::nullopt;
    // Only what has been drawn counts.
    gdk_display_sync(gdk_window_get_display(surface));
    Unref<GdkPixbuf> picture(gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                        gdk_window_get_height(surface)));
    if (!picture) return std::nullopt;
    // Three bytes a pixel, or four with an alpha channel; the comparison below uses the first
    // three in both cases.
    const int channels = gdk_pixbuf_get_n_channels(picture.get());
    // Rows may be padded, so the offset goes by the stride and not by width times channels. With
    // 101 pixels of 3 bytes a row has 303 bytes but may take 304; pixel (2, 1) then starts at 304
    // + 6 = 310.
    const int stride = gdk_pixbuf_get_rowstride(picture.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(picture.get());
    long count = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(picture.get()); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(picture.get()); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if ((unsigned{p[0]} << 16 | unsigned{p[1]} << 8 | unsigned{p[2]}) == rgb) ++count;
        }
    }
    return count;
}

// Reports a question even when it can't be seen, and says so in `seen`; a test can thus check that
// a question in a covered view isn't put before the user.
std::optional<AuthenticationQuestion> authentication_question(const AppHandle& app, std::string_view label) {
    auto question = find_question(app, label);
    if (!question) return std::nullopt;
    // Looked up again for its view area. The main loop hasn't run since find_question, so the
    // window that held the question is still there.
    Window window = window_of(app, label);
    const bool seen = gtk_widget_get_mapped(question->dialog) && question->view &&
                      gtk_widget_get_mapped(question->view) && !covered(window->view_area, question->view);
    return AuthenticationQuestion{.text = label_text(question->dialog), .seen = seen};
}

// With credentials it fills in the fields and confirms, without them it cancels. False, with
// nothing changed, when there is no question or the wanted button isn't found.
bool answer_authentication_question(const AppHandle& app, std::string_view label,
                                    const std::optional<std::pair<std::string, std::string>>& credentials) {
    auto question = find_question(app, label);
    if (!question) return false;
    GtkWidget* button = nullptr;
    std::vector<GtkEntry*> entries;
    // The labels as the engine sets them, with the underscore that marks the mnemonic, and in
    // English: under another language the button isn't found.
    const std::string_view wanted = credentials ? "_Authenticate" : "_Cancel";
    walk(question->dialog, [&](GtkWidget* each) {
        if (GTK_IS_ENTRY(each)) entries.push_back(GTK_ENTRY(each));
        // Check boxes are buttons to the toolkit as well; leaving out toggle buttons keeps an
        // option of the dialog from being taken for its answer.
        if (GTK_IS_BUTTON(each) && !GTK_IS_TOGGLE_BUTTON(each)) {
            const gchar* text = gtk_button_get_label(GTK_BUTTON(each));
            if (text && wanted == text) button = each;
        }
        return false;
    });
    // Checked before any field is filled, so a failed call leaves the dialog as it was.
    if (!button) return false;
    if (credentials) {
        // The user name's field shows what is typed; the password's doesn't.
        for (GtkEntry* entry : entries) {
            gtk_entry_set_text(entry, gtk_entry_get_visibility(entry) ? credentials->first.c_str()
                                                                       : credentials->second.c_str());
        }
    }
    gtk_button_clicked(GTK_BUTTON(button));
    return true;
}

namespace {

// Looks through all top-level windows of the process, since the chooser isn't part of the window
// that opened it. The first visible one is returned, borrowed; with two open at once it isn't
// defined here which one that is.
GtkWindow* shown_file_chooser() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = toplevels; item && !found; item = item->next) {
        if (GTK_IS_FILE_CHOOSER(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found = GTK_WINDOW(item->data);
        }
    }
    // Frees the list alone: the windows in it belong to the toolkit.
    g_list_free(toplevels);
    return found;
}

// Gives the filter as "name: rule rule", for example "Images: *.png *.jpg". No filter at all gives
// an empty string, a filter with neither name nor rules gives ":".
std::string describe_filter(GtkFileFilter* filter) {
    if (!filter) return "";
    GVariant* rules = gtk_file_filter_to_gvariant(filter);  // (sa(us)): name, [(kind, rule)]
    const gchar* name = gtk_file_filter_get_name(filter);
    GVariantIter* iter = nullptr;
    g_variant_get(rules, "(&sa(us))", nullptr, &iter);
    std::string text = name ? name : "";
    text += ":";
    guint32 kind = 0;
    const gchar* rule = nullptr;
    // Takes each rule's text and drops its kind, so a file pattern and a MIME type appear side by
    // side in the same form. The "&s" strings point into `rules`, which must live until the loop
    // is done.
    while (g_variant_iter_next(iter, "(u&s)", &kind, &rule)) {
        text += " ";
        text += rule;
    }
    g_variant_iter_free(iter);
    // The variant comes with a floating reference; sinking it first makes the unref release it
    // properly.
    g_variant_unref(g_variant_ref_sink(rules));
    return text;
}

}  // namespace

// The chooser is found without the label, which serves only to check whose dialog it is. An
// unknown label still gets the chooser's description, with transient_for_window false.
std::optional<FileChooser> file_chooser(const AppHandle& app, std::string_view label) {
    GtkWindow* dialog = shown_file_chooser();
    if (!dialog) return std::nullopt;
    Window window = window_of(app, label);
    const gchar* title = gtk_window_get_title(dialog);
    std::vector<std::string> filters;
    GSList* all = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    // The list is the caller's to free, the filters in it stay the chooser's.
    for (GSList* each = all; each; each = each->next) filters.push_back(describe_filter(GTK_FILE_FILTER(each->data)));
    g_slist_free(all);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    const bool saves = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    // The toolkit has a current name only for a chooser that saves and complains when asked in
    // another mode.
    gchar* name = saves ? gtk_file_chooser_get_current_name(chooser) : nullptr;
    // The toolkit's strings are copied and freed before the result is built, and null becomes an
    // empty string.
    const std::string current_folder = folder ? folder : "";
    const std::string current_name = name ? name : "";
    g_free(folder);
    g_free(name);
    return FileChooser{
        .title = title ? title : "",
        .modal = gtk_window_get_modal(dialog) != FALSE,
        .transient_for_window = window && gtk_window_get_transient_for(dialog) == window->window,
        .select_multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)) != FALSE,
        .filter = describe_filter(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog))),
        .filters = std::move(filters),
        .saves = saves,
        .current_folder = current_folder,
        .current_name = current_name,
    };
}

// Stands in for the user typing a name and pressing Save: "/tmp/out/report.txt" sets the folder
// "/tmp/out" and the name "report.txt". The path should be absolute, since a bare file name leaves
// the folder empty.
bool save_in_file_chooser(const std::string& file) {
    GtkWindow* dialog = shown_file_chooser();
    // The chooser interface is also implemented by widgets that aren't dialogs, and those can't be
    // given a response.
    if (!dialog || !GTK_IS_DIALOG(dialog)) return false;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Only a chooser that saves takes a name typed in; for one that opens files use
    // close_file_chooser.
    if (gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SAVE) return false;
    const std::filesystem::path path(file);
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return true;
}

// An empty list cancels the dialog, anything else selects these files and accepts. The files must
// exist and differ from each other, since the wait below compares the number selected with the
// number asked for.
bool close_file_chooser(const std::vector<std::string>& files) {
    GtkWindow* dialog = shown_file_chooser();
    if (!dialog || !GTK_IS_DIALOG(dialog)) return false;
    if (files.empty()) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return true;
    }
    // The chooser selects a file once it has read the file's folder.
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Drops whatever was selected beforehand, which would otherwise be counted along with the new
    // files.
    gtk_file_chooser_unselect_all(chooser);
    for (const std::string& file : files) gtk_file_chooser_select_filename(chooser, file.c_str());
    // The selection is made while the main loop runs, so it is polled. Accepting too early would
    // hand the program an empty or partial list.
    const bool selected = wait_until([&] {
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        const guint count = g_slist_length(names);
        g_slist_free_full(names, g_free);
        return count == files.size();
    }, 5s);
    // After the timeout the dialog is left open, and the caller has to deal with it.
    if (!selected) return false;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return true;
}

// Drags from a point given in screen coordinates to the web view with the real pointer. True says
// that xdotool went through all its steps; what the page made of the drop is for the test to
// check.
bool drag_to_web_view(const AppHandle& app, std::string_view label, int from_x, int from_y) {
    Window window = window_of(app, label);
    if (!window) return false;
    GtkWidget* web_view = GTK_WIDGET(window->web_view);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(web_view), &x, &y);
    GtkAllocation area{};
    gtk_widget_get_allocation(web_view, &area);
    x += area.x + area.width / 2;
    y += area.y + area.height / 2;
    // at(3, 4) gives "3 4", the form in which xdotool takes a point.
    auto at = [](int a, int b) { return std::to_string(a) + " " + std::to_string(b); };
    // Pressed, moved a little (the start of a drag), over the web view, a little more, let go.
    const std::string command = "xdotool mousemove " + at(from_x, from_y) + " sleep 0.2 mousedown 1 sleep 0.2 " +
                                "mousemove " + at(from_x + 20, from_y + 20) + " sleep 0.2 mousemove " + at(x, y) +
                                " sleep 0.3 mousemove " + at(x + 5, y + 5) + " sleep 0.5 mouseup 1 sleep 0.3";
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) return false;
    GPid pid = 0;
    // Started without waiting, unlike in click. DO_NOT_REAP_CHILD leaves the exit status for the
    // child watch below, which can't work without it.
    const bool started = g_spawn_async(nullptr, argv, nullptr,
                                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                       nullptr, nullptr, &pid, nullptr);
    g_strfreev(argv);
    if (!started) return false;
    // The main loop runs meanwhile: the web view takes part in the drag.
    auto status = std::make_shared<std::optional<int>>();
    // A share for the watch: if the wait below runs out, xdotool may end later and its status
    // still needs a place to go. The destroy notification deletes this share.
    auto* keep = new std::shared_ptr<std::optional<int>>(status);
    // The pauses in the command add up to 1.7 s, so the 20 s of the wait leave ample room for a
    // slow machine.
    g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, [](GPid child, gint code, gpointer data) {
        **static_cast<std::shared_ptr<std::optional<int>>*>(data) = code;
        g_spawn_close_pid(child);
    }, keep, [](gpointer data) { delete static_cast<std::shared_ptr<std::optional<int>>*>(data); });
    (void)wait_until([&] { return status->has_value(); }, 20s);
    // The raw wait status is 0 exactly when the process ended by itself with exit code 0; a signal
    // or a failure makes it something else.
    return status->has_value() && **status == 0;
}

std::optional<bool> web_process_responsive(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    return webkit_web_view_get_is_web_process_responsive(window->web_view) != FALSE;
}

// Nothing when the window is missing or no offer has been made for it, false when the bar exists
// but is hidden.
std::optional<bool> unresponsive_offer_shown(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window || !window->unresponsive_bar) return std::nullopt;
    return gtk_widget_get_visible(window->unresponsive_bar) != FALSE;
}

// Presses the button itself rather than sending the bar a response, so the button's own wiring is
// tested too. Nothing is pressed on a hidden bar.
bool answer_unresponsive_offer(const AppHandle& app, std::string_view label, bool reload) {
    Window window = window_of(app, label);
    if (!window || !window->unresponsive_bar || !gtk_widget_get_visible(window->unresponsive_bar)) return false;
    // The button the user would press.
    const char* wanted = reload ? "Reload" : "Wait";
    GtkWidget* area = gtk_info_bar_get_action_area(GTK_INFO_BAR(window->unresponsive_bar));
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
    bool pressed = false;
    // Ends with the first match. The list is this function's own copy, so it can be stepped
    // through even if the click changes the bar.
    for (GList* item = buttons; item && !pressed; item = item->next) {
        // Compared with the full label, so the buttons must carry these exact words, without a
        // mnemonic underscore.
        if (GTK_IS_BUTTON(item->data) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(item->data)), wanted) == 0) {
            gtk_button_clicked(GTK_BUTTON(item->data));
            pressed = true;
        }
    }
    g_list_free(buttons);
    return pressed;
}

// Hands the web view the press and release of the letter a, without the display server: the window
// needs neither focus nor a place on top. True says that the events were delivered, not that the
// page reacted.
bool press_key(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return false;
    GtkWidget* view = GTK_WIDGET(window->web_view);
    GdkWindow* surface = gtk_widget_get_window(view);
    if (!surface) return false;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event owns its window reference and its string, and gdk_event_free releases both;
        // hence the added reference here and the copied string below.
        event->key.window = GDK_WINDOW(g_object_ref(surface));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = GDK_KEY_a;
        event->key.string = g_strdup("a");
        event->key.length = 1;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
        // The toolkit expects a key event to name the device it came from.
        if (seat) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        // Finds the physical key that gives this letter in the current layout. If the layout has
        // none, the key code keeps its initial value and the event carries the letter alone.
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(surface)), GDK_KEY_a,
                                              &keys, &count) && count > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        }
        g_free(keys);
        // Runs the widget's handlers directly, before the event is freed.
        gtk_widget_event(view, event);
        gdk_event_free(event);
    }
    return true;
}

void set_unresponsive_offer_delay(std::chrono::milliseconds delay) { shell::gtk::set_unresponsive_offer_delay(delay); }

namespace {

// The engine's question drawn in the web view, if one shows.
GtkWidget* engine_question(const AppHandle& app, std::string_view label) {
    // Covers the engine's script dialogs and its authentication dialog, in the window's current
    // view. Unlike find_question it skips views in the background and passes over a dialog that is
    // hidden.
    Window window = window_of(app, label);
    if (!window) return nullptr;
    GtkWidget* found = nullptr;
    walk(GTK_WIDGET(window->web_view), [&](GtkWidget* each) {
        const char* type = G_OBJECT_TYPE_NAME(each);
        if ((g_str_equal(type, "WebKitScriptDialogImpl") || g_str_equal(type, "WebKitAuthenticationDialog")) &&
            gtk_widget_get_visible(each)) {
            found = each;
        }
        return found != nullptr;
    });
    return found;
}

}  // namespace

// The texts come one by one in the order of the widget tree, and include the labels inside the
// buttons, so a test can read the choices here and pass one to answer_page_question.
std::optional<std::vector<std::string>> page_question(const AppHandle& app, std::string_view label) {
    GtkWidget* question = engine_question(app, label);
    if (!question) return std::nullopt;
    std::vector<std::string> texts;
    walk(question, [&](GtkWidget* each) {
        if (GTK_IS_LABEL(each) && gtk_widget_get_visible(each)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(each)));
        return false;
    });
    return texts;
}

// `button` is the text as the user reads it. The first button that shows exactly this text is
// clicked; false when there is no question or no such button.
bool answer_page_question(const AppHandle& app, std::string_view label, std::string_view button) {
    GtkWidget* question = engine_question(app, label);
    if (!question) return false;
    GtkWidget* found = nullptr;
    walk(question, [&](GtkWidget* each) {
        if (GTK_IS_BUTTON(each)) {
            // Looks at the label inside the button because its text comes without the mnemonic
            // mark: a button made as "_OK" matches "OK" here. answer_authentication_question
            // compares the raw label and needs the underscore.
            walk(each, [&](GtkWidget* inner) {
                if (GTK_IS_LABEL(inner) && gtk_label_get_text(GTK_LABEL(inner)) == button) found = each;
                return found != nullptr;
            });
        }
        return found != nullptr;
    });
    if (!found) return false;
    gtk_button_clicked(GTK_BUTTON(found));
    return true;
}

// The message comes first and the buttons after it. It reads the bar whether shown or not, so ask
// unresponsive_offer_shown for that; empty when there is no window or no bar.
std::vector<std::string> unresponsive_offer_texts(const AppHandle& app, std::string_view label) {
    std::vector<std::string> texts;
    Window window = window_of(app, label);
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

// Counts across the whole process, so dialogs and windows the shell knows nothing about are
// included. Popups such as menus and tooltips have another window type and are left out, as are
// hidden windows.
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

namespace {

// One recording for the whole process: all top-level windows add to the same list, in the order
// their pictures are taken.
struct FrameRecording {
    bool on = false;
    // The distance in pixels between two samples, across and down.
    int step = 8;
    std::vector<Frame> frames;
};
// Never destroyed on purpose of the language's rules for static objects: a signal handler that
// still runs during exit finds it valid.
FrameRecording& frame_recording() {
    static auto* recording = new FrameRecording;
    return *recording;
}

// What the display shows of the window now: its pixels as the X server has them (no compositor
// runs on the test's display, so they are the screen's).
void take_frame(GtkWidget* toplevel, Frame::When when) {
    FrameRecording& recording = frame_recording();
    GdkWindow* surface = gtk_widget_get_window(toplevel);
    // The handlers stay connected after a recording has stopped; this check is what makes them
    // idle.
    if (!recording.on || !surface) return;
    Unref<GdkPixbuf> picture(gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                        gdk_window_get_height(surface)));
    if (!picture) return;
    // width and height are those of the full picture, while `rgb` holds just the samples; at_point
    // does the conversion between the two.
    Frame frame{.when = when, .at = std::chrono::steady_clock::now(), .width = gdk_pixbuf_get_width(picture.get()),
                .height = gdk_pixbuf_get_height(picture.get()), .step = recording.step, .rgb = {}};
    const int channels = gdk_pixbuf_get_n_channels(picture.get());
    const int stride = gdk_pixbuf_get_rowstride(picture.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(picture.get());
    // Samples start at 0: a width of 100 with a step of 8 gives x = 0, 8, ... 96, which makes 13 a
    // row. Any change here must be matched in at_point, which derives the row length from the same
    // numbers.
    for (int y = 0; y < frame.height; y += frame.step) {
        for (int x = 0; x < frame.width; x += frame.step) {
            const guchar* pixel = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
            // Three bytes a sample; an alpha channel is dropped.
            frame.rgb.insert(frame.rgb.end(), pixel, pixel + 3);
        }
    }
    recording.frames.push_back(std::move(frame));
}

}  // namespace

// Returns the sample at or before the point, in pixels of the window. For width 100 and step 8 a
// row has (100 + 7) / 8 = 13 samples; the point (20, 9) falls in column 2, row 1, so its bytes
// start at (13 + 2) * 3 = 45. The frame must hold at least one sample.
std::array<std::uint8_t, 3> Frame::at_point(int x, int y) const {
    const int columns = (width + step - 1) / step;
    const int rows = (height + step - 1) / step;
    // A point outside the picture is moved to the nearest edge and doesn't fail.
    const int column = std::clamp(x / step, 0, columns - 1);
    const int row = std::clamp(y / step, 0, rows - 1);
    const std::size_t offset = (static_cast<std::size_t>(row) * columns + column) * 3;
    return {rgb[offset], rgb[offset + 1], rgb[offset + 2]};
}

// Starts a new recording and discards the last one. Call it before the window is first shown: the
// handlers are attached when a window is mapped, so one that is on the screen already is not
// picked up.
void record_frames(int step) {
    FrameRecording& recording = frame_recording();
    recording.frames.clear();
    // At least 1, since a step of 0 would keep the sampling loops in take_frame from ever
    // advancing.
    recording.step = std::max(1, step);
    recording.on = true;
    // The emission hook stays for the life of the process; a second one isn't needed, because each
    // recording goes through the same shared state.
    static bool hooked = false;
    if (hooked) return;
    hooked = true;
    // Before the toolkit has started, its widget classes (and their signals) may not exist yet.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
    // At a top-level window's "map" its X window is not mapped yet: the picture at the map comes
    // with the display's notice of it, the others after each frame the window's clock paints.
    g_signal_add_emission_hook(
        g_signal_lookup("map", GTK_TYPE_WIDGET), 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
            // An emission hook sees the signal for every widget; the first value is the widget
            // that emitted it.
            auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
            if (!GTK_IS_WINDOW(widget) || gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL) {
                // TRUE keeps the hook installed. FALSE would remove it, and windows mapped later
                // would go unrecorded.
                return TRUE;
            }
            // A window hidden and shown again is mapped twice; the mark on it keeps the handlers
            // from being connected again and each frame from being recorded double.
            if (g_object_get_data(G_OBJECT(widget), "frames-recorded")) return TRUE;
            g_object_set_data(G_OBJECT(widget), "frames-recorded", widget);
            g_signal_connect(widget, "map-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                                 take_frame(window, Frame::When::Mapped);
                                 // FALSE lets the event go on to the other handlers.
                                 return FALSE;
                             }), nullptr);
            if (GdkWindow* surface = gtk_widget_get_window(widget)) {
                // Connected with the widget as its object, so the connection ends with the window
                // and the clock can't call back into one that is gone.
                g_signal_connect_object(gdk_window_get_frame_clock(surface), "after-paint",
                                        G_CALLBACK(+[](GdkFrameClock*, gpointer window) {
                                            take_frame(GTK_WIDGET(window), Frame::When::Drawn);
                                        }),
                                        widget, G_CONNECT_DEFAULT);
            }
            return TRUE;
        },
        nullptr, nullptr);
}

// The frames stay and can be read until the next record_frames.
void stop_recording_frames() { frame_recording().on = false; }

// A reference to the live list: another frame may move its contents and record_frames empties it,
// so stop the recording before going through it.
const std::vector<Frame>& recorded_frames() { return frame_recording().frames; }

namespace {
// Null until watching starts. The pointers serve to tell windows apart and are never followed, so
// it doesn't matter that a window may be destroyed while it is listed.
std::vector<GtkWidget*>* shown_toplevels = nullptr;
}  // namespace

// The first call installs the hook, later ones just set the count back to nothing. The toolkit
// must have started, since the signal is looked up without loading the widget class first.
void watch_shown_toplevels() {
    if (shown_toplevels) {
        shown_toplevels->clear();
        return;
    }
    // Created before the hook, which uses it without checking.
    shown_toplevels = new std::vector<GtkWidget*>;
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0,
                               [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
                                   auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
                                   if (GTK_IS_WINDOW(widget) &&
                                       gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL &&
                                       std::ranges::find(*shown_toplevels, widget) == shown_toplevels->end()) {
                                       // Each window is listed once, however often it is hidden
                                       // and shown again.
                                       shown_toplevels->push_back(widget);
                                   }
                                   return TRUE;
                               },
                               nullptr, nullptr);
}

// 0 also when nothing has been watched yet, so a test should be sure to have called
// watch_shown_toplevels.
int toplevels_shown_since_watched() { return shown_toplevels ? static_cast<int>(shown_toplevels->size()) : 0; }

int blank_windows(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return -1;
    return window->blank_windows;
}

// No value puts the backend's default back, which a test should do when it has changed the
// lifetime.
void set_blank_window_lifetime(std::optional<std::chrono::milliseconds> lifetime) {
    shell::gtk::set_blank_window_lifetime(lifetime.value_or(default_blank_window_lifetime));
}

// GLib works these directories out once and remembers them, so a change to the XDG variables after
// the first use in this process isn't seen here.
std::string glib_user_data_dir() { return g_get_user_data_dir(); }
std::string glib_user_config_dir() { return g_get_user_config_dir(); }

// Gives the id of the handler's desktop file, such as "viewer.desktop". Nothing when no program
// handles the type or the program found has no id.
std::optional<std::string> default_handler_for(std::string_view content_type) {
    Unref<GAppInfo> info(g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE));
    if (!info) return std::nullopt;
    const char* id = g_app_info_get_id(info.get());
    return id ? std::optional<std::string>(id) : std::nullopt;
}

}  // namespace shell::gtk::testing

// ---------------------------------------------------------------------------------------------
// The browser parts of a window.

namespace shell::gtk::testing {

namespace {

// The reference to the action keeps it usable after the menu itself is gone, so that
// activate_recorded_entry can still set it off. Empty for separators and for entries without a
// GAction.
struct RecordedMenuItem {
    MenuEntry entry;
    Unref<GObject> action;  // the entry's GAction
};

// Collects the menus of all recorded windows in the order they were opened and is never emptied;
// tests compare against the end of it or against an earlier size.
std::vector<std::vector<MenuEntry>>& recorded_menus() {
    static std::vector<std::vector<MenuEntry>> menus;
    return menus;
}

// Holds the latest menu alone, since only its entries can be activated.
std::vector<RecordedMenuItem>& last_menu_items() {
    static std::vector<RecordedMenuItem> items;
    return items;
}

// Runs in step with print_folders: the same index in both belongs to the same dialog.
std::vector<std::string>& print_dialogs() {
    static std::vector<std::string> seen;
    return seen;
}

std::vector<std::string>& print_folders() {
    static std::vector<std::string> seen;
    return seen;
}

// Selects Print to File in the dialog's list of printers, as the user's click does.
void choose_print_to_file(GtkWidget* dialog) {
    // The list is found by what it contains and not by a name: a tree view whose model has a
    // column of printers. The walk goes on to the next tree view when one has no such column or no
    // matching row.
    const GType printer_type = g_type_from_name("GtkPrinter");
    walk(dialog, [&](GtkWidget* each) {
        if (!GTK_IS_TREE_VIEW(each)) return false;
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(each));
        if (!model) return false;
        int column = -1;
        for (int i = 0; i < gtk_tree_model_get_n_columns(model); ++i) {
            const GType type = gtk_tree_model_get_column_type(model, i);
            // The column may be declared as a plain object, so its contents are checked again row
            // by row below.
            if (type == printer_type || type == G_TYPE_OBJECT) column = i;
        }
        if (column < 0) return false;
        GtkTreeIter row;
        for (bool more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
            GObject* printer = nullptr;
            // Hands out a reference of its own for each row, which every path through the loop has
            // to drop. A row may also hold no printer at all.
            gtk_tree_model_get(model, &row, column, &printer, -1);
            if (!printer) continue;
            if (!G_TYPE_CHECK_INSTANCE_TYPE(printer, printer_type)) {
                g_object_unref(printer);
                continue;
            }
            gchar* name = nullptr;
            g_object_get(printer, "name", &name, nullptr);
            // The printer's name in English; in another language it isn't found and the dialog is
            // recorded later without a folder.
            const bool file = g_strcmp0(name, "Print to File") == 0;
            g_free(name);
            g_object_unref(printer);
            if (file) {
                // Changing the selection tells the dialog, which then sets the printer up. That
                // takes turns of the main loop, so the caller looks at the result in a later
                // round.
                gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(each)), &row);
                return true;
            }
        }
        return false;
    });
}

// The folder of the file Print to File writes, from the dialog's settings as the toolkit's file
// printer reads them: the file the user chose last, else the folder given. (The dialog's own
// header is not among the toolkit's ordinary ones.)
extern "C" GtkPrintSettings* gtk_print_unix_dialog_get_settings(GtkWidget* dialog);
std::string print_to_file_folder(GtkWidget* dialog) {
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
    if (!settings) return "";
    std::string folder;
    if (const gchar* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI)) {
        // Null when the address isn't one of a local file; the folder then stays empty.
        FreeChars path(g_filename_from_uri(uri, nullptr, nullptr));
        FreeChars parent(path ? g_path_get_dirname(path.get()) : nullptr);
        if (parent) folder = parent.get();
    } else if (const gchar* dir = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR)) {
        folder = dir;
    }
    g_object_unref(settings);
    return folder;
}

// Turns the engine's number into its readable name, "copy" for WEBKIT_CONTEXT_MENU_ACTION_COPY, so
// a failed test shows words. A number the enumeration doesn't know gives "unknown".
std::string action_nick(WebKitContextMenuAction action) {
    GEnumClass* type = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    GEnumValue* value = g_enum_get_value(type, action);
    // Copied into a string before the class is released, as the name belongs to the class.
    std::string nick = value ? value->value_nick : "unknown";
    g_type_class_unref(type);
    return nick;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Runs as the web view's handler for its context menu, connected by record_context_menus. Each
    // entry is noted twice: without its action for the lasting record, and with it for activation.
    std::vector<MenuEntry> entries;
    // Lets go of the actions of the menu before this one.
    last_menu_items().clear();
    // The list belongs to the menu and isn't freed here.
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        MenuEntry entry;
        RecordedMenuItem recorded;
        if (webkit_context_menu_item_is_separator(item)) {
            entry.action = "separator";
        } else {
            const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
            // Entries the program added have no stock name and are all called "custom"; their
            // label tells them apart.
            entry.action = action == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM ? "custom" : action_nick(action);
            if (GtkAction* gtk_action = webkit_context_menu_item_get_action(item)) {
                const gchar* text = gtk_action_get_label(gtk_action);
                entry.label = text ? text : "";
            }
            if (GAction* action = webkit_context_menu_item_get_gaction(item)) {
                // The entry lends its action; the added reference is what lets it outlive the
                // menu.
                recorded.action.reset(G_OBJECT(g_object_ref(action)));
            }
        }
        recorded.entry = entry;
        entries.push_back(entry);
        last_menu_items().push_back(std::move(recorded));
    }
    recorded_menus().push_back(std::move(entries));
    return TRUE;  // recorded, not shown
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// A factor, not a percentage: 1.0 is the page's natural size.
std::optional<double> zoom_level(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    return webkit_web_view_get_zoom_level(window->web_view);
}

// Reads the state the window is in on the display, so it turns true once the window manager has
// complied, not when fullscreen is asked for. False for a window that has no surface yet.
std::optional<bool> fullscreen(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->window));
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// Nothing before the window is realized, and nothing on a display that isn't X11.
std::optional<unsigned long> x11_window(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->window));
    if (!surface || !GDK_IS_X11_WINDOW(surface)) return std::nullopt;
    return gdk_x11_window_get_xid(surface);
}

// Nothing stands for a missing window. A window whose bar hasn't been made yet gives a view with
// its initial values.
std::optional<FindBarView> find_bar(const AppHandle& app, std::string_view label) {
    Window window = window_of(app, label);
    if (!window) return std::nullopt;
    FindBarView view;
    // The bar is the first child of the window's content box once it has been made.
    GList* children = gtk_container_get_children(GTK_CONTAINER(window->content));
    for (GList* it = children; it; it = it->next) {
        if (!GTK_IS_SEARCH_BAR(it->data)) continue;
        view.shown = gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(it->data));
        // The entry and the count label, found in the bar.
        walk(GTK_WIDGET(it->data), [&](GtkWidget* widget) {
            if (GTK_IS_SEARCH_ENTRY(widget)) {
                view.text = gtk_entry_get_text(GTK_ENTRY(widget));
                view.entry_focused = gtk_widget_has_focus(widget);
            } else if (GTK_IS_LABEL(widget)) {
                // If the bar has several labels, the last one in the walk is taken as the count.
                view.count = gtk_label_get_text(GTK_LABEL(widget));
            }
            return false;
        });
    }
    g_list_free(children);
    return view;
}

// Call it once for each window: each call connects one more handler, and a menu would then be
// recorded more than once.
bool record_context_menus(const AppHandle& app, std::string_view label) {
    return act_on(app, label, [&](const WindowInspection& window) {
        // After the shell's own handler, which leaves the menu to be shown.
        g_signal_connect_after(window.web_view, "context-menu", G_CALLBACK(record_menu), nullptr);
    });
}

std::vector<std::vector<MenuEntry>> recorded_context_menus() { return recorded_menus(); }

// Sets off the first entry of the latest menu that has this label and an action. The menu needn't
// be open, and never was shown.
bool activate_recorded_entry(std::string_view entry_label) {
    for (auto& item : last_menu_items()) {
        if (item.entry.label != entry_label || !item.action) continue;
        // An action that wants a parameter can't be activated with none, and the record doesn't
        // hold the entry's value.
        if (g_action_get_parameter_type(G_ACTION(item.action.get()))) return false;
        g_action_activate(G_ACTION(item.action.get()), nullptr);
        return true;
    }
    return false;
}

bool set_developer_extras(const AppHandle& app, std::string_view label, bool enabled) {
    return act_on(app, label, [&](const WindowInspection& window) {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(window.web_view), enabled);
    });
}

// From here on each print dialog of the process is steered to Print to File, noted and cancelled,
// for as long as the process runs. Call it before the step that prints; nothing turns it off
// again.
void cancel_print_dialogs() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    // Polls, since the dialog is opened by the toolkit and not by code a test could hook into. The
    // timeout also fires while the dialog runs a main loop of its own.
    g_timeout_add(50, [](gpointer) -> gboolean {
        // GtkPrintUnixDialog, by name: its header is not among the toolkit's ordinary ones.
        const GType dialog = g_type_from_name("GtkPrintUnixDialog");
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it; it = it->next) {
            // The type is unknown, 0, until the toolkit has registered the dialog's class, which
            // is normal before the first print.
            if (!dialog || !G_TYPE_CHECK_INSTANCE_TYPE(it->data, dialog) || !gtk_widget_get_mapped(GTK_WIDGET(it->data))) continue;
            // The title of the window the dialog belongs to is what identifies it in
            // print_dialogs_seen.
            GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(it->data));
            const gchar* title = parent ? gtk_window_get_title(parent) : nullptr;
            // Print to File chosen, its file is seen in the dialog's settings (for a while: the
            // printer is listed and its options made as the dialog goes).
            GtkWidget* shown = GTK_WIDGET(it->data);
            // The count of rounds is kept on the dialog itself, so each dialog starts at 0 and the
            // count goes away with it.
            const int looks = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(shown), "test-looks"));
            g_object_set_data(G_OBJECT(shown), "test-looks", GINT_TO_POINTER(looks + 1));
            std::string folder = print_to_file_folder(shown);
            // While no folder is known, the printer is chosen again and the dialog left for the
            // next round. After 100 rounds of 50 ms, about 5 s, it is noted with an empty folder,
            // so a dialog that never gets one can't hang the test.
            if (folder.empty() && looks < 100) {
                choose_print_to_file(shown);
                continue;
            }
            print_dialogs().push_back(title ? title : "");
            print_folders().push_back(folder);
            // Cancelled after it has been noted, so nothing is printed and no file is written.
            gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
        }
        g_list_free(toplevels);
        return G_SOURCE_CONTINUE;
    }, nullptr);
}

std::vector<std::string> print_dialogs_seen() { return print_dialogs(); }
std::vector<std::string> print_dialog_file_folders() { return print_folders(); }

// Empty when the app has no web context or no languages are set; the names come in the engine's
// order.
std::vector<std::string> spell_checking_languages(const AppHandle& app) {
    WebKitWebContext* context = inspect_web_context(app);
    std::vector<std::string> languages;
    if (!context) return languages;
    const gchar* const* names = webkit_web_context_get_spell_checking_languages(context);
    // The array ends with a null pointer and belongs to the context, so the names are copied.
    for (; names && *names; ++names) languages.emplace_back(*names);
    return languages;
}

}  // namespace shell::gtk::testing
