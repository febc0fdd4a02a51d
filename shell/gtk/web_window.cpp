// Windows: a GtkWindow holding one WebKitWebView, its requests, the close button and the
// window-state service.
#include "web_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "activation.h"
#include "gtk_backend.h"

namespace shell::gtk {

using detail::WindowOp;

namespace {

// A changed geometry is written once it has stayed put this long.
constexpr guint state_settle_ms = 400;

// The web process of a window ended without being asked to (a crash, or the memory limit): the
// page is loaded again, so that the window doesn't stay blank. A process that dies again soon
// after such a reload isn't reloaded once more, which would only repeat the crash: the window's
// page-lost hook chooses what it shows instead.
constexpr gint64 crash_reload_quiet_us = 10 * G_USEC_PER_SEC;

int logical_pixels(double value) { return static_cast<int>(std::lround(std::max(1.0, value))); }

WebWindow& window_of(gpointer data) { return *static_cast<WebWindow*>(data); }

void set_window_icon(GtkWindow* window, const Image& image) {
    const std::size_t expected = std::size_t{image.width} * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) return;
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                  static_cast<int>(image.width),
                                                  static_cast<int>(image.height),
                                                  static_cast<int>(image.width * 4)));
    if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
}

// The work areas of the monitors (the screen less the desktop's panels), and which of them is the
// primary one.
std::vector<detail::ScreenArea> work_areas(GtkWindow* window, std::size_t& primary) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* primary_monitor = gdk_display_get_primary_monitor(display);
    std::vector<detail::ScreenArea> areas;
    primary = 0;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        if (area.width <= 0 || area.height <= 0) continue;
        if (monitor == primary_monitor) primary = areas.size();
        areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}

// The desktop asks pages for a dark appearance (prefers-color-scheme: dark) as the web engine
// reads it: the program's dark variant asked for, or a dark theme (Adwaita-dark, GTK_THEME's
// "Adwaita:dark").
bool desktop_prefers_dark(GtkWidget* widget) {
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &theme, nullptr);
    bool dark = prefer_dark || (theme && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, ":dark")));
    g_free(theme);
    const char* forced = g_getenv("GTK_THEME");
    return dark || (forced && g_str_has_suffix(forced, ":dark"));
}

GdkRGBA rgba_of(const Rgb& colour) {
    return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The window's own background (WindowConfig::background).
//
// From the moment the window is mapped until its first page has painted, what shows is the
// window's and its web view's: the display server fills a new window with the window's
// background (none: whatever lay there, black on a bare display), the toolkit then paints its
// theme's window colour (Adwaita's grey), and the web view its white until the page's first
// paint, which on a new profile comes most of a second later. With a background of the program's
// (its start screen's page colour), each of these is that colour instead. Only the window's
// first view takes it: a page that sets no background of its own shows the view's, and the web
// app's view keeps the engine's white, as in a browser.

void WebWindow::paint_background() {
    if (!config_.background) return;
    GtkWidget* window = GTK_WIDGET(window_.get());
    const GdkRGBA colour =
        rgba_of(desktop_prefers_dark(window) ? config_.background->dark : config_.background->light);
    if (!background_css_) {
        background_css_ = adopt(gtk_css_provider_new());
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(background_css_.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gchar* text = gdk_rgba_to_string(&colour);
    const std::string css = std::string("window { background: ") + text + "; }";
    g_free(text);
    gtk_css_provider_load_from_data(background_css_.get(), css.c_str(), -1, nullptr);
    if (GdkWindow* surface = gtk_widget_get_window(window)) {
        // The colour the display server fills the window with before the toolkit has drawn.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(surface, &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    if (first_view_) webkit_web_view_set_background_color(first_view_, &colour);
}

// ---------------------------------------------------------------------------------------------
// The window.

// A handler of the window's, with a weak reference to the object it is connected on: an object
// of the window that is finalized first (the find bar's parts) takes its handlers with it.
struct WebWindow::Connection {
    GWeakRef instance;
    gulong id = 0;
};

void WebWindow::ConnectionDelete::operator()(Connection* connection) const {
    if (auto* instance = static_cast<GObject*>(g_weak_ref_get(&connection->instance))) {
        if (g_signal_handler_is_connected(instance, connection->id)) g_signal_handler_disconnect(instance, connection->id);
        g_object_unref(instance);
    }
    g_weak_ref_clear(&connection->instance);
    delete connection;
}

WebWindow::WebWindow(GtkBackend& backend, const WindowConfig& config, const Parts& parts)
    : backend_(backend), config_(config) {
    web_view_ = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                                    "web-context", parts.web_context,
                                                    "user-content-manager", parts.content,
                                                    "settings", parts.settings,
                                                    nullptr)));
    window_ = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = window_.get();
    gtk_window_set_application(window, parts.application);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, logical_pixels(config.width), logical_pixels(config.height));
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_width ? logical_pixels(*config.min_width) : 1;
        geometry.min_height = config.min_height ? logical_pixels(*config.min_height) : 1;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (parts.icon) set_window_icon(window, *parts.icon);
    // The web view fills the window below the find bar. It lies in an overlay, where the view the
    // window leaves can stay on top of the next one for a moment, and the bars that speak about
    // the page lie over its top.
    view_area_ = gtk_overlay_new();
    gtk_overlay_add_overlay(GTK_OVERLAY(view_area_), GTK_WIDGET(web_view_.get()));
    gtk_widget_show(view_area_);
    add_browser_content(*this);
    watch_responsiveness();
    gtk_widget_show(GTK_WIDGET(web_view_.get()));
    gtk_widget_grab_focus(GTK_WIDGET(web_view_.get()));

    if (config.background) {
        first_view_ = web_view_.get();
        g_object_add_weak_pointer(G_OBJECT(first_view_), reinterpret_cast<gpointer*>(&first_view_));
        paint_background();
        // Its X window is made when the window is realized, just before it is mapped.
        connect(window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) { window_of(data).paint_background(); }),
                G_CONNECT_AFTER);
        // The desktop's appearance may change while the window shows.
        for (const char* setting : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
            connect(gtk_widget_get_settings(GTK_WIDGET(window)), setting,
                    G_CALLBACK(+[](GtkSettings*, GParamSpec*, gpointer data) { window_of(data).paint_background(); }));
        }
    }
}

WebWindow::~WebWindow() {
    // Nothing of the window runs any more once it begins to go: its handlers first, then its
    // timers; the widgets go last, while what their handlers used is still there.
    connections_.clear();
    blank_windows_.clear();
    state_timeout_.reset();
    unresponsive_timeout_.reset();
    views_.stop();
    handover_timeout_.reset();
    if (first_view_) g_object_remove_weak_pointer(G_OBJECT(first_view_), reinterpret_cast<gpointer*>(&first_view_));
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void WebWindow::connect(gpointer instance, const char* signal, GCallback handler, GConnectFlags flags) {
    connect(instance, signal, handler, this, flags);
}

void WebWindow::connect(gpointer instance, const char* signal, GCallback handler, gpointer part, GConnectFlags flags) {
    std::unique_ptr<Connection, ConnectionDelete> connection(new Connection);
    g_weak_ref_init(&connection->instance, instance);
    connection->id = g_signal_connect_data(instance, signal, handler, part, nullptr, flags);
    connections_.push_back(std::move(connection));
}

void WebWindow::disconnect_from(gpointer instance) {
    std::erase_if(connections_, [&](const auto& connection) {
        GObject* target = static_cast<GObject*>(g_weak_ref_get(&connection->instance));
        if (target) g_object_unref(target);
        return target == instance;  // the deleter disconnects it
    });
}

void WebWindow::connect_all() {
    GtkWindow* window = window_.get();
    connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                window_of(data).close();
                return TRUE;  // the window goes, when it goes, by its backend's destroy_window
            }));
    connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                // Destroyed from outside the backend (for example by the toolkit at the end of
                // the process): forgotten.
                WebWindow& window = window_of(data);
                window.backend_.destroy_window(window.label());
            }));
    auto on_geometry = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        window_of(data).geometry_changed();
        return FALSE;
    };
    connect(window, "configure-event", G_CALLBACK(on_geometry));
    connect(window, "window-state-event", G_CALLBACK(on_geometry));
    // What the parts keep for the window whichever web view it shows.
    connect_frame_link_reports(*this);
    connect_activation_reports(*this);
    set_up_permission_prompts(*this);
    connect_browser_window(*this);
    connect_view();
}

void WebWindow::connect_view() {
    // First, so that the page's questions are seen whichever part answers them.
    connect_responsiveness();
    connect(web_view_.get(), "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                window_of(data).web_process_terminated(reason);
            }));
    connect_committed_address(*this);
    connect_download_links(*this);
    connect_navigation();
    connect_load_failure();
    connect_permission_prompts(*this);
    connect_file_chooser(*this);
    connect_browser(*this);
    views_.watch_shown_view();
}

GObjectPtr<WebKitWebView> WebWindow::show_view(GObjectPtr<WebKitWebView> next) {
    GObjectPtr<WebKitWebView> previous = std::move(web_view_);
    GtkWidget* left = GTK_WIDGET(previous.get());
    disconnect_from(previous.get());
    disconnect_from(webkit_web_view_get_find_controller(previous.get()));
    const bool focused = gtk_widget_has_focus(left);

    web_view_ = std::move(next);
    GtkWidget* view = GTK_WIDGET(web_view_.get());
    navigation_.restart();
    hide_offer();
    webkit_web_view_set_zoom_level(web_view_.get(), webkit_web_view_get_zoom_level(previous.get()));
    // Both stay where they lie: the ready view under the one it takes over from, which shows
    // until the new page has painted; the one that comes back on top.
    gtk_widget_set_can_focus(left, FALSE);
    gtk_widget_set_can_focus(view, TRUE);
    connect_view();
    if (focused) gtk_widget_grab_focus(view);
    return previous;
}

void WebWindow::web_process_terminated(WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    WebKitWebView* web_view = web_view_.get();
    const gchar* uri = webkit_web_view_get_uri(web_view);
    const gint64 now = g_get_monotonic_time();
    if (crash_reload_at_ != 0 && now - crash_reload_at_ < crash_reload_quiet_us) {
        std::fprintf(stderr, "The page of window \"%s\" (%s) ended its web process again; it is not reloaded.\n",
                     label().c_str(), uri ? uri : "no address");
        // What the window shows instead is the program's choice.
        if (config_.on_page_lost) {
            std::optional<url::Url> address;
            if (uri) {
                if (auto parsed = url::Url::parse(uri)) address = std::move(*parsed);
            }
            auto hook = config_.on_page_lost;
            hook(address);
        }
        return;
    }
    crash_reload_at_ = now;
    std::fprintf(stderr, "The page of window \"%s\" (%s) ended its web process; loading it again.\n",
                 label().c_str(), uri ? uri : "no address");
    webkit_web_view_reload(web_view);
}

void WebWindow::apply(WindowOp op) {
    GtkWindow* window = window_.get();
    switch (op) {
        case WindowOp::Show:
            gtk_widget_show(GTK_WIDGET(window));
            gtk_window_present(window);
            break;
        case WindowOp::Hide:
            // The record is taken while the window still shows, so it keeps the geometry.
            settle_state();
            gtk_widget_hide(GTK_WIDGET(window));
            state_.visible = false;
            backend_.write_window_state_record();
            break;
        case WindowOp::Unminimize:
            gtk_window_deiconify(window);
            break;
        case WindowOp::Focus:
            gtk_window_present_with_time(window, GDK_CURRENT_TIME);
            gtk_widget_grab_focus(GTK_WIDGET(web_view_.get()));
            break;
        case WindowOp::Minimize:
            gtk_window_iconify(window);
            break;
    }
}

Result<url::Url> WebWindow::current_url() const {
    const gchar* uri = webkit_web_view_get_uri(web_view_.get());
    if (!uri || !*uri) return std::unexpected("the window has no address yet");
    auto parsed = url::Url::parse(uri);
    if (!parsed) return std::unexpected("the window's address \"" + std::string(uri) + "\" can't be parsed");
    return *parsed;
}

void WebWindow::close() {
    // The run event's handler and destroy_window may end this window: only the backend and the
    // label are used after them.
    GtkBackend& backend = backend_;
    const std::string label = this->label();
    if (!backend.close_requested(label)) return;
    backend.destroy_window(label);
    // With its last window closed the application has nothing left to show.
    if (!backend.has_windows()) backend.exit_now(0);
}

void WebWindow::later(void (*task)(WebWindow&)) { later(detail::Lifeline(backend_), label(), task); }

void WebWindow::later(detail::Lifeline<GtkBackend> backend, std::string label, void (*task)(WebWindow&)) {
    struct Later {
        detail::Lifeline<GtkBackend> backend;
        std::string label;
        void (*task)(WebWindow&);
    };
    auto* pending = new Later{std::move(backend), std::move(label), task};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Later*>(data);
            if (auto backend = pending->backend.lock()) {
                if (WebWindow* still = backend->find_window(pending->label)) pending->task(*still);
            }
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<Later*>(data); });
}

// ---------------------------------------------------------------------------------------------
// The window's record for the window-state service.

void WebWindow::restore_state(const detail::WindowRecord& record, std::uint32_t flags) {
    GtkWindow* window = window_.get();
    state_ = record;

    // The size and place come back as far as they suit the screens there are now: never larger
    // than a monitor's work area, and with enough of the window on one to be usable.
    detail::WindowRecord geometry;
    if ((flags & detail::window_state_flag::size) && record.width && record.height) {
        geometry.width = record.width;
        geometry.height = record.height;
    }
    if ((flags & detail::window_state_flag::position) && record.x && record.y) {
        geometry.x = record.x;
        geometry.y = record.y;
    }
    if (geometry.width || geometry.x) {
        std::size_t primary = 0;
        const std::vector<detail::ScreenArea> areas = work_areas(window, primary);
        const detail::RestoredPlace place = detail::restored_place(
            geometry, logical_pixels(config_.width), logical_pixels(config_.height),
            config_.min_width ? logical_pixels(*config_.min_width) : 1,
            config_.min_height ? logical_pixels(*config_.min_height) : 1, areas, primary);
        gtk_window_set_default_size(window, place.width, place.height);
        if (place.x && place.y) gtk_window_move(window, *place.x, *place.y);
        // What is recorded next is what the window got, also while it stays maximized.
        if (geometry.width) {
            state_.width = place.width;
            state_.height = place.height;
        }
        if (place.x && place.y) {
            state_.x = place.x;
            state_.y = place.y;
        }
    }
    if ((flags & detail::window_state_flag::decorations) && record.decorated) {
        gtk_window_set_decorated(window, *record.decorated);
    }
    if ((flags & detail::window_state_flag::maximized) && record.maximized && *record.maximized) {
        gtk_window_maximize(window);
    }
    if ((flags & detail::window_state_flag::fullscreen) && record.fullscreen && *record.fullscreen) {
        gtk_window_fullscreen(window);
    }
    // A recorded visibility is never used to hide: every window is shown when it is made.
}

void WebWindow::capture_state() {
    GtkWindow* window = window_.get();
    detail::WindowRecord& state = state_;
    state.decorated = gtk_window_get_decorated(window) != FALSE;
    state.visible = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (!surface || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;

    const GdkWindowState flags = gdk_window_get_state(surface);
    state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // Only the user's own full screen is the window's state: a page's (a reader, a video) ends
    // with the page, and the next start would open without a title bar.
    state.fullscreen = browser_.user_fullscreen((flags & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    // Size and position are those of the window as it is when neither maximized, full screen
    // nor minimized, so that it comes back there when it leaves those states.
    if (flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) return;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    if (width > 0 && height > 0) {
        state.width = width;
        state.height = height;
    }
    state.x = x;
    state.y = y;
}

void WebWindow::settle_state() {
    state_timeout_.reset();
    capture_state();
}

void WebWindow::geometry_changed() {
    if (!backend_.keeps_window_state()) return;
    state_timeout_.reset(g_timeout_add(state_settle_ms, [](gpointer data) -> gboolean {
        WebWindow& window = window_of(data);
        window.state_timeout_.release();  // this source ends here
        window.settle_state();
        window.backend_.write_window_state_record();
        return G_SOURCE_REMOVE;
    }, this));
}

// ---------------------------------------------------------------------------------------------
// A page's own full screen.

void connect_page_fullscreen(WebWindow& window) {
    // The engine makes the window full screen for the page, and takes it out again when the page
    // leaves its full screen; the window keeps what the user had before.
    window.connect(window.web_view(), "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
                       WebWindow& window = window_of(data);
                       window.browser().page_entered_fullscreen(window_is_fullscreen(window.window()));
                       return FALSE;
                   }));
    window.connect(window.web_view(), "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
                       window_of(data).browser().page_left_fullscreen();
                       return FALSE;
                   }));
}

// ---------------------------------------------------------------------------------------------
// Bars over the page.

// The window's bars (the offer to wait for a page that doesn't answer, permission questions)
// float over the top of the page, as a browser's questions about a page do: while one asks it
// covers a strip of the page's top, but it never moves the page under the pointer nor changes
// its size, which a page that is busy or waits for the answer could not follow with a new paint.
void place_bar_over_page(GtkWidget* view_area, GtkWidget* bar) {
    gtk_widget_set_halign(bar, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(view_area), bar);
}

void show_bar_over_page(GtkWidget* bar) {
    // Above every web view the window holds, also one it added after the bar.
    if (GtkWidget* overlay = gtk_widget_get_parent(bar); GTK_IS_OVERLAY(overlay)) {
        gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay), bar, -1);
    }
    gtk_widget_show(bar);
}

// ---------------------------------------------------------------------------------------------
// Questions of the page to the user.

WebWindow::QuestionToken WebWindow::question_opened() {
    // The hand-over's limit waits while the user is asked: the answer may take its time.
    if (++*open_questions_ == 1) handover_timeout_.reset();
    std::weak_ptr<int> count = open_questions_;
    return QuestionToken(nullptr, [count, backend = detail::Lifeline(backend_), label = label()](void*) {
        auto open = count.lock();
        if (!open || --*open > 0) return;
        // After the callback the token goes in, which may be the engine's own, on the window if it
        // is still there then.
        later(backend, label, [](WebWindow& window) { window.arm_handover_limit(); });
    });
}

bool WebWindow::waiting_for_user() const {
    if (*open_questions_ > 0) return true;
    // The engine draws its own questions (alert, confirm, prompt, the leave-page question, the
    // sign-in of HTTP authentication) as a child of the web view while they wait.
    bool asking = false;
    gtk_container_forall(GTK_CONTAINER(web_view_.get()), [](GtkWidget* child, gpointer data) {
        const char* type = G_OBJECT_TYPE_NAME(child);
        if (g_str_equal(type, "WebKitScriptDialogImpl") || g_str_equal(type, "WebKitAuthenticationDialog")) {
            *static_cast<bool*>(data) = true;
        }
    }, &asking);
    return asking;
}

// ---------------------------------------------------------------------------------------------
// What the tests read.

WindowInspection WebWindow::inspect() const {
    return WindowInspection{
        .window = window_.get(),
        .web_view = web_view_.get(),
        .view_area = view_area_,
        .content = browser_.content(),
        .unresponsive_bar = unresponsive_bar_,
        .finished_loads = navigation_.finished_loads(),
        .blank_windows = static_cast<int>(blank_windows_.size()),
    };
}

std::optional<WindowInspection> inspect_window(const AppHandle& app, std::string_view label) {
    auto* backend = dynamic_cast<GtkBackend*>(detail::backend_of(app).get());
    WebWindow* window = backend ? backend->find_window(label) : nullptr;
    if (!window) return std::nullopt;
    return window->inspect();
}

WebKitWebContext* inspect_web_context(const AppHandle& app) {
    auto* backend = dynamic_cast<GtkBackend*>(detail::backend_of(app).get());
    return backend ? backend->web_context() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The backend's map of windows.

// Only the view a window shows is the window's: the pages of a view it has left (or readied)
// speak for no window.
WebWindow* GtkBackend::find_window(WebKitWebView* web_view) {
    for (auto& [label, window] : windows_) {
        if (window->web_view() == web_view) return window.get();
    }
    return nullptr;
}

Result<void> GtkBackend::create_window_now(const WindowConfig& config) {
    if (!started() || !application_) return std::unexpected("windows can only be created once the application runs");
    auto first_page = first_page_of_new_window(config);
    if (!first_page) return std::unexpected(first_page.error());

    // The page scripts (BackendBase::page_scripts).
    auto content = adopt(webkit_user_content_manager_new());
    auto add_script = [&](const std::string& source, WebKitUserContentInjectedFrames frames) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                          nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    };
    for (const detail::PageScript& script : page_scripts(config)) {
        add_script(script.source, script.every_frame ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                     : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    }

    // window.open from script reaches the new-window hook only when the view lets scripts open
    // windows without a gesture; the hook, not WebKit, then decides.
    auto settings = adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    // The built-in scheme is a local one; its pages are one origin among themselves, as pages of
    // a web origin are. (The web view never shows a file: page.)
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), TRUE);

    const auto& icon = context_.config.default_window_icon;
    auto entry = std::make_unique<WebWindow>(
        *this, config,
        WebWindow::Parts{.web_context = web_context(),
                         .content = content.get(),
                         .settings = settings.get(),
                         .application = application_.get(),
                         .icon = icon ? &*icon : nullptr});
    WebWindow& created = windows_.add(config.label, std::move(entry));
    restore_window_state(created.label());
    created.connect_all();
    auto opened = open_first_page(created.label(), *first_page);
    // A server the program asked to ready the way to before there was a window.
    connect_ahead();
    // A built-in first page goes on to the web app: its web process starts beside this one.
    if (WebWindow* shown = find_window(config.label); shown && first_page->scheme() == builtin_scheme) {
        shown->ready_view_for_the_web();
    }
    return opened;
}

void GtkBackend::destroy_window(std::string_view label) {
    // Out of the map before it goes, so that nothing finds it while it does.
    windows_.take(label).reset();
}

bool is_web_address(const url::Url& address) { return address.scheme() == "http" || address.scheme() == "https"; }

bool is_web_address(std::string_view address) {
    auto parsed = url::Url::parse(address);
    return parsed && is_web_address(*parsed);
}

}  // namespace shell::gtk
