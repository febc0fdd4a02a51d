// The tray icon's StatusNotifierItem on the session bus, and what it learns from the watcher.
#include "status_notifier_item.h"

#include <string_view>
#include <utility>

#include "dispatch.h"
#include "embedded_files.h"
#include "../gobject.h"

namespace shell::gtk::dbus {
namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

}  // namespace

Result<std::vector<std::uint8_t>> argb_pixmap(const Image& image) {
    const std::size_t expected = std::size_t(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
        image.rgba.size() != expected) {
        return std::unexpected(std::string("The tray icon's picture is malformed: ") + std::to_string(image.width) +
                               "x" + std::to_string(image.height) + " pixels need " + std::to_string(expected) +
                               " bytes, not " + std::to_string(image.rgba.size()) + ".");
    }
    std::vector<std::uint8_t> argb(expected);
    for (std::size_t i = 0; i < expected; i += 4) {
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
    }
    return argb;
}

struct StatusNotifierItem::State {
    // Weak: the backend owns the tray, and the tray must not keep the backend alive. Once the
    // application has ended, a click reaches nobody.
    WeakAppHandle app;
    TrayIconConfig config;
    // Of the application's configuration, what the item's properties show.
    std::string product_name;
    std::string identifier;
    GObjectPtr<GDBusConnection> connection;
    GDBusNodeInfoPtr interfaces;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    std::string bus_name;
    std::optional<std::vector<std::uint8_t>> pixmap;  // ARGB32, config.icon's size
    std::string icon_name;                            // the program's icon in the installed theme
    struct Pixmap {
        gint32 width = 0, height = 0;
        std::vector<std::uint8_t> argb;
    };
    std::vector<Pixmap> larger_pixmaps;  // after config.icon's, for larger and HiDPI panels

    guint registration = 0;
    guint name_owner = 0;
    guint watcher_watch = 0;
    guint watcher_signals = 0;
    SourceId look_source;
    std::function<TrayIconLook()> make_look;
    enum class Name { Pending, Owned, Lost } name = Name::Pending;
    bool watcher_present = false;
    // Whether the watcher has a host that shows the items (a panel's tray), as far as it has
    // told. Read from any thread; written on the main thread.
    std::atomic<bool> host_present{false};
    // Bumped by every change of what is known, so that an answer to an older question is dropped.
    std::uint64_t host_generation = 0;

    State(const AppHandle& app, TrayIconConfig config) : app(app.weak()), config(std::move(config)) {
        if (detail::backend_of(app)) {
            product_name = app.config().product_name;
            identifier = app.config().identifier;
        }
    }

    ~State() {
        if (watcher_watch) g_bus_unwatch_name(watcher_watch);
        if (watcher_signals) g_dbus_connection_signal_unsubscribe(connection.get(), watcher_signals);
        look_source.reset();
        if (name_owner) g_bus_unown_name(name_owner);
        if (registration) g_dbus_connection_unregister_object(connection.get(), registration);
        g_cancellable_cancel(cancellable.get());
    }

    void icon_event(MouseButton button) {
        if (!config.on_event) return;
        auto handle = app.lock();
        if (!handle) return;
        TrayIconEvent event{.kind = TrayIconEvent::Kind::Click, .button = button, .button_state = MouseButtonState::Up};
        config.on_event(*handle, event);
    }

    std::string title() const {
        if (!config.tooltip.empty()) return config.tooltip;
        return product_name.empty() ? config.id : product_name;
    }
    // The installed theme's icon, which the host draws at its own size; without that and without
    // a picture, the host looks the identifier up in its theme.
    std::string item_icon_name() const {
        if (!icon_name.empty()) return valid_utf8(icon_name);
        if (pixmap) return {};
        return identifier;
    }

    // --- watcher ---------------------------------------------------------------------------
    // Registers the item once both its name is settled and a watcher is on the bus.
    void register_with_watcher() {
        if (!watcher_present || name == Name::Pending) return;
        // Without the well-known name the watcher finds the item by the connection's own name.
        const char* service =
            name == Name::Owned ? bus_name.c_str() : g_dbus_connection_get_unique_name(connection.get());
        if (!service) return;
        g_dbus_connection_call(connection.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", service), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                               cancellable.get(), &State::on_registered, nullptr);
    }

    // A refused registration is passed over: the item stays exported, and a watcher that
    // appears later is asked again.
    static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
        GError* raw_error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        GErrorPtr error(raw_error);
    }

    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->name = Name::Owned;
        state->register_with_watcher();
    }
    static void on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->name = Name::Lost;
        state->register_with_watcher();
    }
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->watcher_present = true;
        state->register_with_watcher();
        state->ask_for_host();
    }
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->watcher_present = false;
        ++state->host_generation;
        state->host_present = false;
    }

    // --- the larger looks ------------------------------------------------------------------
    // Made once the start is over: decoding and scaling pictures and reading the icon theme
    // take longer than the rest of the tray, and the window comes first.
    static gboolean make_larger_look(gpointer self) {
        auto* state = static_cast<State*>(self);
        state->look_source.release();  // this source ends here
        TrayIconLook look = std::exchange(state->make_look, {})();
        if (state->pixmap) {
            for (const Image& image : look.pixmaps) {
                auto argb = argb_pixmap(image);
                if (!argb) continue;  // a malformed picture is left out; the others serve
                state->larger_pixmaps.push_back({gint32(image.width), gint32(image.height), std::move(*argb)});
            }
        }
        state->icon_name = std::move(look.icon_name);
        // Hosts read the icon's properties again when they hear this.
        g_dbus_connection_emit_signal(state->connection.get(), nullptr, std::string(status_notifier_item_path).c_str(),
                                      item_interface, "NewIcon", nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }

    // --- the watcher's host ----------------------------------------------------------------
    // Reads IsStatusNotifierHostRegistered; an answer that comes after a newer change is dropped.
    void ask_for_host() {
        struct Question {
            State* state;
            std::uint64_t generation;
        };
        auto* question = new Question{this, ++host_generation};
        g_dbus_connection_call(
            connection.get(), watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Question> question(static_cast<Question*>(data));
                GError* raw_error = nullptr;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
                GErrorPtr error(raw_error);
                // Cancelled: the icon is gone, and with it the state.
                if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                State* state = question->state;
                if (question->generation != state->host_generation) return;
                bool registered = false;
                if (reply) {
                    GVariantPtr value;
                    GVariant* inner = nullptr;
                    g_variant_get(reply.get(), "(v)", &inner);
                    value.reset(inner);
                    registered = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                                 g_variant_get_boolean(value.get());
                }
                state->host_present = registered;
            },
            question);
    }

    // A host that registers shows the items at once. One that leaves may leave others behind:
    // until the watcher says so, there is none.
    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                  const gchar* signal, GVariant* parameters, gpointer self) {
        auto* state = static_cast<State*>(self);
        if (g_strcmp0(interface, watcher_name) == 0 && g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
            ++state->host_generation;
            state->host_present = true;
        } else if (g_strcmp0(interface, watcher_name) == 0 &&
                   g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
            state->host_present = false;
            state->ask_for_host();
        } else if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0 &&
                   g_strcmp0(signal, "PropertiesChanged") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
            const char* changed_interface = nullptr;
            g_variant_get_child(parameters, 0, "&s", &changed_interface);
            if (g_strcmp0(changed_interface, watcher_name) == 0) state->ask_for_host();
        }
    }

    // --- the methods and properties of org.kde.StatusNotifierItem --------------------------
    // The host's primary activation is the left click; the secondary one the middle click.
    // ContextMenu and Scroll ask nothing of the program: the host shows the menu itself. Every
    // request is answered before the program hears of it.
    template <MouseButton button>
    static void click(State& state, GVariant*, GDBusMethodInvocation* invocation) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        state.icon_event(button);
    }
    static void nothing(State&, GVariant*, GDBusMethodInvocation* invocation) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* pixmaps(const std::optional<std::vector<std::uint8_t>>& argb, const Image* image,
                             const std::vector<Pixmap>& larger = {}) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        if (argb && image) {
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb->data(), argb->size(), 1);
            g_variant_builder_add(&builder, "(ii@ay)", gint32(image->width), gint32(image->height), bytes);
            for (const Pixmap& pixmap : larger) {
                GVariant* more =
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
                g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, more);
            }
        }
        return g_variant_builder_end(&builder);
    }
    static GVariant* no_text(const State&) { return g_variant_new_string(""); }
    static GVariant* no_pixmap(const State&) { return pixmaps(std::nullopt, nullptr); }

};

namespace {
using State = StatusNotifierItem::State;

constexpr Method<State> item_methods[] = {
    {"Activate", &State::click<MouseButton::Left>},
    {"SecondaryActivate", &State::click<MouseButton::Middle>},
    {"ContextMenu", &State::nothing},
    {"Scroll", &State::nothing},
};

constexpr Property<State> item_properties[] = {
    {"Category", [](const State&) { return g_variant_new_string("ApplicationStatus"); }},
    {"Id", [](const State& state) { return g_variant_new_string(valid_utf8(state.config.id).c_str()); }},
    {"Title", [](const State& state) { return g_variant_new_string(valid_utf8(state.title()).c_str()); }},
    {"Status", [](const State&) { return g_variant_new_string("Active"); }},
    {"WindowId", [](const State&) { return g_variant_new_int32(0); }},
    {"IconThemePath", &State::no_text},
    {"Menu", [](const State&) { return g_variant_new_object_path(std::string(tray_menu_path).c_str()); }},
    {"ItemIsMenu", [](const State& state) { return g_variant_new_boolean(state.config.menu_on_left_click); }},
    {"IconName", [](const State& state) { return g_variant_new_string(state.item_icon_name().c_str()); }},
    {"IconPixmap",
     [](const State& state) {
         return State::pixmaps(state.pixmap, state.config.icon ? &*state.config.icon : nullptr, state.larger_pixmaps);
     }},
    {"OverlayIconName", &State::no_text},
    {"OverlayIconPixmap", &State::no_pixmap},
    {"AttentionIconName", &State::no_text},
    {"AttentionIconPixmap", &State::no_pixmap},
    {"AttentionMovieName", &State::no_text},
    {"ToolTip",
     [](const State& state) {
         return g_variant_new("(s@a(iiay)ss)", "", State::pixmaps(std::nullopt, nullptr),
                              valid_utf8(state.config.tooltip).c_str(), "");
     }},
};

constexpr GDBusInterfaceVTable item_vtable = table_vtable<State, item_methods, item_properties>();
}  // namespace

Result<StatusNotifierItem> StatusNotifierItem::create(GDBusConnection* connection, const AppHandle& app,
                                                      TrayIconConfig config,
                                                      std::optional<std::vector<std::uint8_t>> pixmap,
                                                      std::string bus_name, std::function<TrayIconLook()> make_look) {
    auto state = std::make_shared<State>(app, std::move(config));
    state->connection.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
    state->pixmap = std::move(pixmap);
    state->bus_name = std::move(bus_name);
    state->make_look = std::move(make_look);
    state->interfaces = parse_interfaces(status_notifier_item_interface().data());

    GError* raw_error = nullptr;
    state->registration =
        g_dbus_connection_register_object(connection, std::string(status_notifier_item_path).c_str(),
                                          g_dbus_node_info_lookup_interface(state->interfaces.get(), item_interface),
                                          &item_vtable, state.get(), nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (!state->registration) return std::unexpected(error_text(error.get()));

    state->name_owner = g_bus_own_name_on_connection(connection, state->bus_name.c_str(),
                                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &State::on_name_acquired,
                                                     &State::on_name_lost, state.get(), nullptr);
    state->watcher_signals =
        g_dbus_connection_signal_subscribe(connection, watcher_name, nullptr, nullptr, watcher_path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &State::on_watcher_signal, state.get(), nullptr);
    if (state->make_look) {
        state->look_source.reset(g_idle_add_full(G_PRIORITY_LOW, &State::make_larger_look, state.get(), nullptr));
    }
    state->watcher_watch =
        g_bus_watch_name_on_connection(connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &State::on_watcher_appeared, &State::on_watcher_vanished, state.get(), nullptr);
    return StatusNotifierItem(std::move(state));
}

const std::string& StatusNotifierItem::bus_name() const { return state_->bus_name; }

bool StatusNotifierItem::host_present() const { return state_->host_present; }

}  // namespace shell::gtk::dbus
