// The tray icon: a StatusNotifierItem and its com.canonical.dbusmenu menu on the session bus.
#include "desktop_services.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <unistd.h>

#include "gio_util.h"

namespace shell::gtk::dbus {
namespace {

// These names serve both directions: the first two pick the interface descriptions out of the
// parsed XML in create, and watcher_name doubles as the bus name to call, the interface of the
// call and the filter in on_watcher_signal.
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// GDBus checks incoming arguments against this description before the method handlers run, so the
// g_variant_get formats in menu_method can rely on the types given here. A signature changed here
// must be changed there too, and the reply built for that method must keep the "out" types.
constexpr const char* interfaces_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewMenu"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>
)xml";

// The menu never changes after it is built, so its layout keeps its first revision.
constexpr guint32 menu_revision = 1;
// Real entries start at 1, so 0 passes exists() and yet has no MenuItem behind it; code that needs
// an entry must go through entry() and handle null.
constexpr gint32 menu_root_id = 0;

// Tray icons made in this process, for the "-<n>" of the bus name; and whether one lives now.
std::atomic<unsigned> trays_made{0};
// Create claims this with a single exchange, so two calls at the same moment can't both succeed,
// and ~State gives it back. That makes the State object the holder of the claim from its
// construction on.
std::atomic<bool> tray_alive{false};

// dbusmenu labels mark the access key with "_"; a literal underscore is written twice.
std::string dbusmenu_label(std::string_view label) {
    // "save_as" becomes "save__as", which the host draws as "save_as" without taking the "a" for
    // an access key. The reserve covers the unescaped length; a label with underscores grows past
    // it.
    std::string escaped;
    escaped.reserve(label.size());
    for (char c : label) {
        escaped += c;
        if (c == '_') escaped += '_';
    }
    return escaped;
}

// "CmdOrCtrl+Shift+Q" -> [["Control", "Shift", "Q"]], dbusmenu's "shortcut" property.
GVariant* dbusmenu_shortcut(std::string_view accelerator) {
    // Two nested arrays are built: the inner one collects the keys of one chord, and the outer
    // one, a list of chords, receives just that one.
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    while (!accelerator.empty()) {
        // The search starts at index 1 so that a part is never empty. For "Ctrl++" the first "+"
        // is found at 4, which gives "Ctrl" and leaves "+"; the next search starts behind that
        // "+", finds nothing, and "+" becomes the last key.
        auto plus = accelerator.find('+', 1);  // a lone "+" key stays a key
        std::string part(accelerator.substr(0, plus));
        // Without a further "+" the rest is emptied, which ends the loop; otherwise the separator
        // itself is skipped.
        accelerator = plus == std::string_view::npos ? std::string_view() : accelerator.substr(plus + 1);
        // The lower-case copy serves the comparisons only. A part that is no known modifier is
        // passed on as it was written, so "Q" stays "Q" and "F5" stays "F5".
        std::string lower = part;
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control") {
            part = "Control";
        } else if (lower == "alt" || lower == "option") {
            part = "Alt";
        } else if (lower == "shift") {
            part = "Shift";
        } else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") {
            part = "Super";
        }
        g_variant_builder_add(&keys, "s", part.c_str());
    }
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
    return g_variant_builder_end(&shortcut);
}

// IconPixmap data: ARGB32 in network byte order, from straight RGBA.
Result<std::vector<std::uint8_t>> argb_from_rgba(const Image& image) {
    // The width is widened to size_t before the multiplication. For a 2x3 picture this gives 2 * 3
    // * 4 = 24 bytes, and the largest accepted one, 4096x4096, needs 67108864.
    const std::size_t expected = std::size_t(image.width) * image.height * 4;
    // The limits on both sides go together with the exact size check: the loop below reads
    // image.rgba up to `expected`, so a shorter buffer would be read past its end.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
        image.rgba.size() != expected) {
        return std::unexpected(std::string("The tray icon's picture is malformed: ") + std::to_string(image.width) +
                               "x" + std::to_string(image.height) + " pixels need " + std::to_string(expected) +
                               " bytes, not " + std::to_string(image.rgba.size()) + ".");
    }
    std::vector<std::uint8_t> argb(expected);
    // Alpha moves from the last place of the four to the first and the colours shift up by one:
    // the bytes 10 20 30 255 become 255 10 20 30. Writing single bytes keeps the result in network
    // order whatever the machine's own byte order is.
    for (std::size_t i = 0; i < expected; i += 4) {
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
    }
    return argb;
}

// Tells whether the host asked for this property. A null or empty list counts as a request for all
// of them, which GetProperty uses by passing null. The strings are borrowed from the list and must
// not be freed.
bool wanted(GVariant* property_names, const char* name) {
    if (!property_names || g_variant_n_children(property_names) == 0) return true;
    GVariantIter iter;
    g_variant_iter_init(&iter, property_names);
    const char* candidate = nullptr;
    while (g_variant_iter_next(&iter, "&s", &candidate)) {
        if (g_strcmp0(candidate, name) == 0) return true;
    }
    return false;
}

}  // namespace

// Holds what the tray has on the bus and answers for it. GDBus and the idle source get its plain
// address as user data, so it must stay at one place on the heap and take back its registrations
// before it goes. Apart from host_present, its changing fields are used without locking, by
// callbacks that are delivered through the main loop.
struct TrayIcon::State {
    AppHandle app;
    TrayIconConfig config;
    MenuHandler on_menu_event;
    GObjectPtr<GDBusConnection> connection;
    NodeInfoPtr interfaces;
    // Shared by the calls to the watcher, so that one cancel in the destructor ends whichever of
    // them are still under way.
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    std::string bus_name;
    // Empty when the config has no icon. The bytes carry no size of their own; item_property pairs
    // them with the width and height of config.icon, so the two must stay in step.
    std::optional<std::vector<std::uint8_t>> pixmap;  // ARGB32, config.icon's size
    std::string icon_name;                            // the program's icon in the installed theme
    // Unlike the first picture, these keep their size beside their bytes, because the Image they
    // were made from is gone once make_larger_look returns.
    struct Pixmap {
        gint32 width = 0, height = 0;
        std::vector<std::uint8_t> argb;
    };
    std::vector<Pixmap> larger_pixmaps;  // after config.icon's, for larger and HiDPI panels

    // In these ids 0 means that the step was not reached or failed. The destructor tests for that,
    // which lets create give up halfway and still have exactly the finished steps undone.
    guint item_registration = 0;
    guint menu_registration = 0;
    guint name_owner = 0;
    guint watcher_watch = 0;
    guint watcher_signals = 0;
    guint look_source = 0;
    std::function<TrayIconLook()> make_look;
    // Pending lasts until GDBus first reports on the name. Registration waits for that, since the
    // name to give the watcher depends on whether it was Owned or Lost.
    enum class Name { Pending, Owned, Lost } name = Name::Pending;
    bool watcher_present = false;
    // Whether the watcher has a host that shows the items (a panel's tray), as far as it has
    // told. Read from any thread; written on the main thread.
    std::atomic<bool> host_present{false};
    // Bumped by every change of what is known, so that an answer to an older question is dropped.
    std::uint64_t host_generation = 0;

    State(AppHandle app, TrayIconConfig config, MenuHandler on_menu_event)
        : app(std::move(app)), config(std::move(config)), on_menu_event(std::move(on_menu_event)) {}

    // The callbacks are detached first, while the connection is still held; the members are
    // released only after this body has run. Cancelling makes a pending host question end with
    // G_IO_ERROR_CANCELLED, on which its callback leaves without touching this object. The claim
    // on tray_alive is dropped last, so a new tray can't start before this one is off the bus.
    ~State() {
        if (watcher_watch) g_bus_unwatch_name(watcher_watch);
        if (watcher_signals) g_dbus_connection_signal_unsubscribe(connection.get(), watcher_signals);
        if (look_source) g_source_remove(look_source);
        if (name_owner) g_bus_unown_name(name_owner);
        if (item_registration) g_dbus_connection_unregister_object(connection.get(), item_registration);
        if (menu_registration) g_dbus_connection_unregister_object(connection.get(), menu_registration);
        g_cancellable_cancel(cancellable.get());
        tray_alive = false;
    }

    // --- menu ------------------------------------------------------------------------------
    // Entry n of the menu has the dbusmenu id n + 1; the root is 0.
    const MenuItem* entry(gint32 id) const {
        // With three entries, id 3 gives index 2 and id 4 gives null. Testing for less than 1
        // first keeps a negative id from turning into a huge size_t, and makes the root null as
        // well.
        if (id < 1 || std::size_t(id) > config.menu.items.size()) return nullptr;
        return &config.menu.items[std::size_t(id) - 1];
    }
    bool exists(gint32 id) const { return id == menu_root_id || entry(id); }

    // Builds the property dictionary of one menu node, limited to `names` as wanted() reads them.
    // The id must exist: for an unknown one entry() is null and would be dereferenced, so callers
    // check with exists() or count through the items themselves. The result is a floating
    // reference.
    GVariant* properties(gint32 id, GVariant* names) const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        auto add = [&](const char* name, GVariant* value) {
            if (wanted(names, name)) {
                g_variant_builder_add(&builder, "{sv}", name, value);
            } else {
                // The value was created before it was known whether it is needed. Adding it to the
                // builder would have consumed its floating reference; here it is sunk and released
                // instead, or it would leak.
                g_variant_unref(g_variant_ref_sink(value));
            }
        };
        if (id == menu_root_id) {
            add("children-display", g_variant_new_string("submenu"));
        } else if (const MenuItem* item = entry(id); item->kind == MenuItem::Kind::Separator) {
            add("type", g_variant_new_string("separator"));
            add("visible", g_variant_new_boolean(true));
        } else {
            // The label is brought to valid UTF-8 before it is escaped, because
            // g_variant_new_string accepts nothing else.
            add("label", g_variant_new_string(dbusmenu_label(valid_utf8(item->label)).c_str()));
            add("enabled", g_variant_new_boolean(item->enabled));
            add("visible", g_variant_new_boolean(true));
            // An empty accelerator is treated like a missing one, so the host doesn't receive a
            // chord without keys.
            if (item->accelerator && !item->accelerator->empty()) {
                add("shortcut", dbusmenu_shortcut(*item->accelerator));
            }
        }
        return g_variant_builder_end(&builder);
    }

    // (ia{sv}av): the item, its properties and, down to `depth` levels (-1: all), its children.
    GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        // Only the root has children. Depth 0 stops there, 1 gives the entries, and -1 never
        // reaches 0 by counting down, so it sets no limit; the recursion still ends because an
        // entry adds no children of its own.
        if (id == menu_root_id && depth != 0) {
            for (std::size_t i = 0; i < config.menu.items.size(); ++i) {
                g_variant_builder_add(&children, "v", layout(gint32(i + 1), depth - 1, names));
            }
        }
        return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
    }

    // A "clicked" event of an enabled entry goes to the menu handler with its identifier.
    void menu_event(gint32 id, const char* event_id) {
        // The id comes from the host and may name the root, a separator or a disabled entry. Those
        // are dropped without an error, since the D-Bus call has been answered by the time this
        // runs.
        const MenuItem* item = entry(id);
        if (!item || item->kind != MenuItem::Kind::Item || !item->enabled) return;
        if (g_strcmp0(event_id, "clicked") != 0 || !on_menu_event) return;
        MenuEvent event{.id = item->id};
        // The handler gets a copy of the app handle, not the member kept in this state.
        AppHandle handle = app;
        on_menu_event(handle, event);
    }

    // Passes a click on the icon to the program, if it listens. A host reports a completed
    // activation and no separate press and release, so a single event with the button already up
    // stands for the whole click.
    void icon_event(MouseButton button) {
        if (!config.on_event) return;
        TrayIconEvent event{.kind = TrayIconEvent::Kind::Click, .button = button, .button_state = MouseButtonState::Up};
        AppHandle handle = app;
        config.on_event(handle, event);
    }

    // --- watcher ---------------------------------------------------------------------------
    // Registers the item once both its name is settled and a watcher is on the bus.
    void register_with_watcher() {
        // Called from the name callbacks and from the watcher's appearance, because these may come
        // in either order; whichever comes last gets past this test. A watcher that restarts
        // brings the item here again, as does a later change of the name's ownership.
        if (!watcher_present || name == Name::Pending) return;
        // Without the well-known name the watcher finds the item by the connection's own name.
        const char* service =
            name == Name::Owned ? bus_name.c_str() : g_dbus_connection_get_unique_name(connection.get());
        if (!service) return;
        // NO_AUTO_START keeps the call from launching a watcher on a desktop that runs none. The
        // callback gets null as its data, since it needs nothing from the state and may run after
        // the state is gone.
        g_dbus_connection_call(connection.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", service), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                               cancellable.get(), &State::on_registered, nullptr);
    }

    // A refused registration is passed over: the item stays exported, and a watcher that
    // appears later is asked again.
    static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
        // The call still has to be finished; the two holders free the reply or the error,
        // whichever came.
        GError* raw_error = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        ErrorPtr error(raw_error);
    }

    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->name = Name::Owned;
        state->register_with_watcher();
    }
    // This also comes when the name could not be had in the first place, because create asks not
    // to be queued for it. The item is then registered under the connection's unique name.
    static void on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->name = Name::Lost;
        state->register_with_watcher();
    }
    // Comes for a watcher that is already running when the watch starts as well as for one that
    // starts later. The host is asked about separately, as a watcher can run without any panel
    // that shows items.
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->watcher_present = true;
        state->register_with_watcher();
        state->ask_for_host();
    }
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* state = static_cast<State*>(self);
        state->watcher_present = false;
        // A question put to the vanished watcher may still get its answer. Moving the generation
        // on makes that answer stale, so it can't overwrite the false set below.
        ++state->host_generation;
        state->host_present = false;
    }

    // --- the larger looks ------------------------------------------------------------------
    // Made once the start is over: decoding and scaling pictures and reading the icon theme
    // take longer than the rest of the tray, and the window comes first.
    static gboolean make_larger_look(gpointer self) {
        auto* state = static_cast<State*>(self);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise the
        // destructor would try to remove a source that no longer exists.
        state->look_source = 0;
        // The function is moved out before it is called, so it runs once and whatever it captured
        // is freed at the end of this statement.
        TrayIconLook look = std::exchange(state->make_look, {})();
        // Larger pictures are only added to a config.icon that exists. Without one, pixmaps()
        // would return an empty list anyway, and item_icon_name relies on a name instead.
        if (state->pixmap) {
            for (const Image& image : look.pixmaps) {
                auto argb = argb_from_rgba(image);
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
        // Carries the state's address and the generation at the time of asking. It lives on the
        // heap because the answer comes long after ask_for_host has returned; the callback takes
        // ownership at once, so its early returns free it too.
        struct Question {
            State* state;
            std::uint64_t generation;
        };
        // Asking counts as a change itself, so of several questions under way only the newest can
        // set host_present. If this is question 4 and a host registers before the answer, the
        // generation becomes 5, host_present turns true, and the late answer to 4 is ignored.
        auto* question = new Question{this, ++host_generation};
        g_dbus_connection_call(
            connection.get(), watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Question> question(static_cast<Question*>(data));
                GError* raw_error = nullptr;
                VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
                ErrorPtr error(raw_error);
                // Cancelled: the icon is gone, and with it the state.
                if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                State* state = question->state;
                if (question->generation != state->host_generation) return;
                // A failed call, such as one to a watcher without this property, leaves this
                // false, and so does a value that is not a boolean: no answer counts as no host.
                bool registered = false;
                if (reply) {
                    VariantPtr value;
                    GVariant* inner = nullptr;
                    // "v" hands out a new reference to the inner value, so it goes straight into a
                    // holder.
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
        // The subscription names the watcher and its path but no interface or signal, so whatever
        // the watcher emits there arrives here, and unrelated signals fall through the tests.
        auto* state = static_cast<State*>(self);
        if (g_strcmp0(interface, watcher_name) == 0 && g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
            // The signal is newer than any answer under way, which must not undo it.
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

    // --- bus objects -----------------------------------------------------------------------
    static void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                            GDBusMethodInvocation* invocation, gpointer self) {
        auto* state = static_cast<State*>(self);
        // Null is a complete answer because none of the item's methods has an out argument. It is
        // sent before the program's handler runs, so the host doesn't wait for the handler. The
        // coordinates and scroll values are not passed on.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The host's primary activation is the left click; the secondary one the middle click.
        // ContextMenu and Scroll ask nothing of the program: the host shows the menu itself.
        if (g_strcmp0(method, "Activate") == 0) {
            state->icon_event(MouseButton::Left);
        } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
            state->icon_event(MouseButton::Middle);
        }
    }

    // Builds the a(iiay) list that hosts choose a size from, with config.icon first and the larger
    // ones after it. Both `argb` and `image` must be there; otherwise the list is empty, which is
    // how the overlay, attention and tooltip pictures are reported. The bytes are copied into the
    // variant, so the reply doesn't depend on the state afterwards.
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

    // Answers property reads from the current state, so a host that reads before make_larger_look
    // has run sees only config.icon, and sees the rest when it reads again after NewIcon. A null
    // result must come with the error set, as GDBus turns that into the reply.
    static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self) {
        auto* state = static_cast<State*>(self);
        const TrayIconConfig& config = state->config;
        const Image* image = config.icon ? &*config.icon : nullptr;
        const std::string_view name(property);
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(valid_utf8(config.id).c_str());
        if (name == "Title") return g_variant_new_string(valid_utf8(state->title()).c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconThemePath") return g_variant_new_string("");
        if (name == "Menu") return g_variant_new_object_path(std::string(tray_menu_path).c_str());
        // True tells the host that a primary click should open the menu instead of calling
        // Activate.
        if (name == "ItemIsMenu") return g_variant_new_boolean(config.menu_on_left_click);
        if (name == "IconName") return g_variant_new_string(state->item_icon_name().c_str());
        if (name == "IconPixmap") return pixmaps(state->pixmap, image, state->larger_pixmaps);
        if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
            return g_variant_new_string("");
        }
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps(std::nullopt, nullptr);
        if (name == "ToolTip") {
            // The four fields are icon name, pictures, title and description. The tooltip goes
            // into the title field and the others stay empty.
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt, nullptr),
                                 valid_utf8(config.tooltip).c_str(), "");
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }

    // Picks the tooltip if there is one, then the product name, then the config's id. The app's
    // config is only read while the handle has a backend.
    std::string title() const {
        if (!config.tooltip.empty()) return config.tooltip;
        return detail::backend_of(app) ? app.config().product_name : config.id;
    }
    // The installed theme's icon, which the host draws at its own size; without that and without
    // a picture, the host looks the identifier up in its theme.
    std::string item_icon_name() const {
        if (!icon_name.empty()) return valid_utf8(icon_name);
        // An empty name leaves the host to IconPixmap; a name given here could be preferred over
        // the program's own picture. Until make_larger_look has run, icon_name is empty and this
        // is the path taken with an icon.
        if (pixmap) return {};
        return detail::backend_of(app) ? app.config().identifier : std::string();
    }

    // Answers the dbusmenu calls. GDBus expects one answer for each invocation, so the error paths
    // return right after unknown_id. Methods for a single id refuse an unknown one, while the
    // group methods skip it or list it and still serve the rest.
    static void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* state = static_cast<State*>(self);
        const std::string_view method(method_name);
        auto unknown_id = [&](gint32 id) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "The menu has no entry %d", id);
        };
        if (method == "GetLayout") {
            gint32 parent = 0, depth = 0;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            // "@as" and the other "@" formats below hand out new references, which these holders
            // release; `names` stays usable as a plain pointer for the duration of the branch.
            VariantPtr owned_names(names);
            if (!state->exists(parent)) return unknown_id(parent);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", menu_revision, state->layout(parent, depth, names)));
        } else if (method == "GetGroupProperties") {
            GVariant* ids = nullptr;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(@ai@as)", &ids, &names);
            VariantPtr owned_ids(ids), owned_names(names);
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
            auto add = [&](gint32 id) {
                g_variant_builder_add(&builder, "(i@a{sv})", id, state->properties(id, names));
            };
            if (g_variant_n_children(ids) == 0) {
                // No ids asks for every entry.
                add(menu_root_id);
                for (std::size_t i = 0; i < state->config.menu.items.size(); ++i) add(gint32(i + 1));
            } else {
                GVariantIter iter;
                g_variant_iter_init(&iter, ids);
                gint32 id = 0;
                while (g_variant_iter_next(&iter, "i", &id)) {
                    // An unknown id is left out of the result, and it must be tested here because
                    // properties() requires an existing one.
                    if (state->exists(id)) add(id);
                }
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
        } else if (method == "GetProperty") {
            gint32 id = 0;
            const char* name = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &name);
            if (!state->exists(id)) return unknown_id(id);
            // The whole dictionary is built and the one value looked up in it, so GetProperty
            // agrees with GetLayout on what an entry has. Asking a separator for "label", for
            // example, ends in the error below. The dictionary comes floating and is sunk for the
            // holder to own.
            VariantPtr all(g_variant_ref_sink(state->properties(id, nullptr)));
            VariantPtr value(g_variant_lookup_value(all.get(), name, nullptr));
            if (!value) {
                return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                             "The menu entry %d has no property %s", id, name);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
        } else if (method == "Event") {
            gint32 id = 0;
            const char* event_id = nullptr;
            g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
            if (!state->exists(id)) return unknown_id(id);
            // event_id points into the request's parameters, and answering gives the invocation
            // away, so the text is copied first.
            std::string event(event_id);
            // Answer first: the handler may run for a while, and the host waits for no result.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            state->menu_event(id, event.c_str());
        } else if (method == "EventGroup") {
            GVariant* events = nullptr;
            g_variant_get(parameters, "(@a(isvu))", &events);
            VariantPtr owned_events(events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            // The events are sorted first and run after the answer. With three entries, events for
            // 2, 9 and 3 put 9 into the errors, and once the reply is sent 2 and 3 are handled in
            // the order they came.
            std::vector<std::pair<gint32, std::string>> accepted;
            GVariantIter iter;
            g_variant_iter_init(&iter, events);
            gint32 id = 0;
            const char* event_id = nullptr;
            while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
                if (state->exists(id)) {
                    accepted.emplace_back(id, event_id);
                } else {
                    g_variant_builder_add(&errors, "i", id);
                }
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            for (const auto& [event_item, event] : accepted) state->menu_event(event_item, event.c_str());
        } else if (method == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(parameters, "(i)", &id);
            if (!state->exists(id)) return unknown_id(id);
            // FALSE means that the host's copy of the layout is still good, which follows from the
            // menu being fixed once built.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (method == "AboutToShowGroup") {
            GVariant* ids = nullptr;
            g_variant_get(parameters, "(@ai)", &ids);
            VariantPtr owned_ids(ids);
            // `updates` stays empty for the same reason as in AboutToShow; only ids that don't
            // exist are reported, in `errors`.
            GVariantBuilder updates, errors;
            g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            GVariantIter iter;
            g_variant_iter_init(&iter, ids);
            gint32 id = 0;
            while (g_variant_iter_next(&iter, "i", &id)) {
                if (!state->exists(id)) g_variant_builder_add(&errors, "i", id);
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                                  method_name);
        }
    }

    // These values are the same for any menu, so the state is not needed and the last parameter
    // stays unnamed.
    static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer) {
        const std::string_view name(property);
        if (name == "Version") return g_variant_new_uint32(3);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }
};

namespace {
// The third slot would be the property setter. It is null because the XML declares the properties
// of both interfaces as read only.
const GDBusInterfaceVTable item_vtable = {&TrayIcon::State::item_method, &TrayIcon::State::item_property, nullptr, {}};
const GDBusInterfaceVTable menu_vtable = {&TrayIcon::State::menu_method, &TrayIcon::State::menu_property, nullptr, {}};
}  // namespace

// Prepares what can fail without side effects first, then claims the tray, exports both objects,
// and only then asks for the name and follows the watcher. By the time the watcher learns of the
// item, a host can already read its properties and menu. An error after the claim destroys the
// State, which undoes the steps taken so far.
Result<TrayIcon> TrayIcon::create(AppHandle app, TrayIconConfig config, MenuHandler on_menu_event,
                                  std::function<TrayIconLook()> make_look) {
    std::optional<std::vector<std::uint8_t>> pixmap;
    if (config.icon) {
        auto argb = argb_from_rgba(*config.icon);
        if (!argb) return std::unexpected(argb.error());
        pixmap = std::move(*argb);
    }
    auto connection = session_bus();
    if (!connection) return std::unexpected(connection.error());

    // This comes after the picture and the connection, so their errors leave the flag alone. From
    // the next line on ~State clears it, and nothing may return between the two.
    if (tray_alive.exchange(true)) return std::unexpected(std::string("A tray icon is already shown."));
    auto state = std::make_unique<State>(std::move(app), std::move(config), std::move(on_menu_event));
    state->connection = std::move(*connection);
    state->pixmap = std::move(pixmap);
    state->make_look = std::move(make_look);
    state->interfaces = parse_interfaces(interfaces_xml);
    // Process 4242 gets "org.kde.StatusNotifierItem-4242-1" for its first tray and "-2" for the
    // next one, so a tray made soon after another was closed doesn't reuse its name.
    state->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++trays_made);

    GError* raw_error = nullptr;
    state->item_registration =
        g_dbus_connection_register_object(state->connection.get(), std::string(status_notifier_item_path).c_str(),
                                          g_dbus_node_info_lookup_interface(state->interfaces.get(), item_interface),
                                          &item_vtable, state.get(), nullptr, &raw_error);
    // The menu is exported only if the item was, which also keeps raw_error null when it is passed
    // a second time, as GLib requires.
    if (state->item_registration) {
        state->menu_registration = g_dbus_connection_register_object(
            state->connection.get(), std::string(tray_menu_path).c_str(),
            g_dbus_node_info_lookup_interface(state->interfaces.get(), menu_interface), &menu_vtable, state.get(),
            nullptr, &raw_error);
    }
    if (ErrorPtr error(raw_error); error) {
        return std::unexpected("Couldn't show the tray icon: " + error_text(error.get()));
    }

    // The callbacks come later from the main loop and not from within this call, so the state can
    // be completed below. DO_NOT_QUEUE gives a definite Lost instead of an open wait if the name
    // is taken.
    state->name_owner = g_bus_own_name_on_connection(state->connection.get(), state->bus_name.c_str(),
                                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &State::on_name_acquired,
                                                     &State::on_name_lost, state.get(), nullptr);
    // The signals are subscribed to before the watcher is watched, so that a host registering
    // around the time of the first question is not missed.
    state->watcher_signals = g_dbus_connection_signal_subscribe(
        state->connection.get(), watcher_name, nullptr, nullptr, watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &State::on_watcher_signal, state.get(), nullptr);
    // Low priority puts this behind the events and drawing of the start. Without make_look there
    // is no idle source, and the tray keeps to config.icon.
    if (state->make_look) state->look_source = g_idle_add_full(G_PRIORITY_LOW, &State::make_larger_look, state.get(), nullptr);
    state->watcher_watch =
        g_bus_watch_name_on_connection(state->connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &State::on_watcher_appeared, &State::on_watcher_vanished, state.get(), nullptr);
    // Only the pointer moves into the TrayIcon; the State stays where it is, so the addresses
    // given to GDBus above remain valid.
    return TrayIcon(std::move(state));
}

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// State to delete it. A moved-from TrayIcon holds no state, and the two accessors below must not
// be called on it.
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&&) noexcept = default;
TrayIcon::~TrayIcon() = default;

const std::string& TrayIcon::bus_name() const { return state_->bus_name; }

// Reads the atomic, so the result is the last known state, which may change right after. It is
// false until the watcher has confirmed a host.
bool TrayIcon::host_present() const { return state_->host_present; }

}  // namespace shell::gtk::dbus
