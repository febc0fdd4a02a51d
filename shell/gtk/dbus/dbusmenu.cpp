// The tray icon's menu over com.canonical.dbusmenu.
#include "dbusmenu.h"

#include <string_view>
#include <utility>
#include <vector>

#include "dispatch.h"
#include "embedded_files.h"
#include "../gobject.h"

namespace shell::gtk::dbus {
namespace {

// Publishes a fixed menu on D-Bus and turns the host's events back into calls of a click handler.
// create puts the menu, the handler and the connection into a heap-allocated State and registers
// its address, so GDBus passes that State to the callbacks, which find the handler by name in
// menu_methods. The layout and property queries build their replies through State::properties,
// while Event and EventGroup end in State::deliver. Ids from the host go through exists first,
// because properties relies on an id that names the root or an entry.
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr guint32 menu_revision = 1;
constexpr gint32 menu_root_id = 0;

// dbusmenu labels mark the access key with "_"; a literal underscore is written twice.
std::string dbusmenu_label(std::string_view label) {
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
    // Cuts the accelerator at each "+", maps the modifier names to dbusmenu's spelling and returns
    // a floating value that the caller's builder takes over.
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    while (!accelerator.empty()) {
        // Searching from index 1 lets a part begin with "+": "Ctrl++" gives "Ctrl", then the rest
        // "+" has no further plus and becomes the key itself.
        auto plus = accelerator.find('+', 1);  // a lone "+" key stays a key
        std::string part(accelerator.substr(0, plus));
        accelerator = plus == std::string_view::npos ? std::string_view() : accelerator.substr(plus + 1);
        // The lower-case copy is for comparing; a part that matches no modifier goes out as
        // written, so "Q" stays "Q".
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
    // The outer array could hold several key combinations; an accelerator is one combination, so
    // it gets one element.
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
    return g_variant_builder_end(&shortcut);
}

// A null or empty name list means no filter. GetProperty passes null to get the full set.
bool wanted(GVariant* property_names, const char* name) {
    if (!property_names || g_variant_n_children(property_names) == 0) return true;
    GVariantIter iter;
    g_variant_iter_init(&iter, property_names);
    const char* candidate = nullptr;
    // "&s" borrows the string from the array, so nothing is freed here.
    while (g_variant_iter_next(&iter, "&s", &candidate)) {
        if (g_strcmp0(candidate, name) == 0) return true;
    }
    return false;
}

void return_unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "The menu has no entry %d", id);
}

}  // namespace

// Lives on the heap because GDBus keeps its raw address: moving a MenuExporter moves the pointer
// and leaves the registered address valid.
struct MenuExporter::State {
    Menu menu;
    Clicked on_click;
    GObjectPtr<GDBusConnection> connection;
    GDBusNodeInfoPtr interfaces;
    guint registration = 0;

    // Runs before the members are destroyed, so the connection is still there to unregister from.
    // A registration of 0 means that registering failed and there is nothing to undo.
    ~State() {
        if (registration) g_dbus_connection_unregister_object(connection.get(), registration);
    }

    // With three entries, id 1 is items[0], id 3 is items[2], and 0, 4 or a negative id gives
    // null. The test for id < 1 must come first, as a negative id would turn into a huge unsigned
    // number.
    const MenuItem* entry(gint32 id) const {
        if (id < 1 || std::size_t(id) > menu.items.size()) return nullptr;
        return &menu.items[std::size_t(id) - 1];
    }
    bool exists(gint32 id) const { return id == menu_root_id || entry(id); }

    // Needs an id for which exists is true, since the entry is dereferenced without a null test.
    // The result is floating.
    GVariant* properties(gint32 id, GVariant* names) const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        // Takes over the floating value either way: the builder sinks it, or the pair of ref_sink
        // and unref frees one that was not asked for.
        auto add = [&](const char* name, GVariant* value) {
            if (wanted(names, name)) {
                g_variant_builder_add(&builder, "{sv}", name, value);
            } else {
                g_variant_unref(g_variant_ref_sink(value));
            }
        };
        if (id == menu_root_id) {
            add("children-display", g_variant_new_string("submenu"));
        } else if (const MenuItem* item = entry(id); item->kind == MenuItem::Kind::Separator) {
            add("type", g_variant_new_string("separator"));
            add("visible", g_variant_new_boolean(true));
        } else {
            // The label is repaired before it is escaped, because a GVariant string must be valid
            // UTF-8.
            add("label", g_variant_new_string(dbusmenu_label(valid_utf8(item->label)).c_str()));
            add("enabled", g_variant_new_boolean(item->enabled));
            add("visible", g_variant_new_boolean(true));
            // An empty accelerator is left out like a missing one; otherwise the host would get a
            // shortcut with no keys in it.
            if (item->accelerator && !item->accelerator->empty()) {
                add("shortcut", dbusmenu_shortcut(*item->accelerator));
            }
        }
        return g_variant_builder_end(&builder);
    }

    // (ia{sv}av): the item, its properties and, down to `depth` levels (-1: all), its children.
    GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
        // Only the root has children, so the recursion ends after one step. Depth 0 gives the root
        // alone and 1 adds the entries; with -1 the entries are called with -2, which does no harm
        // as they don't recurse.
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == menu_root_id && depth != 0) {
            for (std::size_t i = 0; i < menu.items.size(); ++i) {
                g_variant_builder_add(&children, "v", layout(gint32(i + 1), depth - 1, names));
            }
        }
        // "av" takes the builder itself and ends it, while "@a{sv}" takes the finished dictionary.
        return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
    }

    // A "clicked" event of an enabled entry goes to the handler.
    void deliver(gint32 id, const std::string& event_id) const {
        // Separators, disabled entries and events other than "clicked" are dropped without an
        // error, as the host has already been answered by now.
        const MenuItem* item = entry(id);
        if (!item || item->kind != MenuItem::Kind::Item || !item->enabled) return;
        if (event_id != "clicked" || !on_click) return;
        on_click(*item);
    }

    // --- the methods of com.canonical.dbusmenu ---------------------------------------------
    static void get_layout(State& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        // "@as" hands out a new reference; the owner releases it on the error path too.
        GVariantPtr owned_names(names);
        if (!state.exists(parent)) return return_unknown_id(invocation, parent);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", menu_revision, state.layout(parent, depth, names)));
    }

    static void get_group_properties(State& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantPtr owned_ids(ids), owned_names(names);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
        // Each element pairs the id with its filtered properties, so a host that asked for several
        // ids can tell them apart.
        auto add = [&](gint32 id) { g_variant_builder_add(&builder, "(i@a{sv})", id, state.properties(id, names)); };
        if (g_variant_n_children(ids) == 0) {
            // No ids asks for every entry.
            add(menu_root_id);
            for (std::size_t i = 0; i < state.menu.items.size(); ++i) add(gint32(i + 1));
        } else {
            GVariantIter iter;
            g_variant_iter_init(&iter, ids);
            gint32 id = 0;
            // An unknown id is skipped and the rest still answered, unlike GetLayout and
            // GetProperty, which fail the call.
            while (g_variant_iter_next(&iter, "i", &id)) {
                if (state.exists(id)) add(id);
            }
        }
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
    }

    static void get_property(State& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        if (!state.exists(id)) return return_unknown_id(invocation, id);
        // Builds the full set and picks one value from it, so a single property has the same value
        // here as in the layout. The set is floating until ref_sink makes it ours to release.
        GVariantPtr all(g_variant_ref_sink(state.properties(id, nullptr)));
        GVariantPtr value(g_variant_lookup_value(all.get(), name, nullptr));
        // A property that the entry doesn't carry, such as "shortcut" without an accelerator, ends
        // here as an error.
        if (!value) {
            return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                         "The menu entry %d has no property %s", id, name);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    }

    static void event_method(State& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
        gint32 id = 0;
        const char* event_id = nullptr;
        // The two nulls skip the event's data and timestamp, which play no part in delivery.
        g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
        if (!state.exists(id)) return return_unknown_id(invocation, id);
        // event_id points into the parameters, which may go away with the invocation once it is
        // answered, so the text is copied first.
        std::string event(event_id);
        // Answer first: the handler may run for a while, and the host waits for no result.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        state.deliver(id, event);
    }

    // Sorts the batch into known and unknown ids, answers with the unknown ones, then delivers the
    // rest in the order received. For a menu of three entries, events for 2 and 9 return [9] and
    // deliver 2.
    static void event_group(State& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
        GVariant* events = nullptr;
        g_variant_get(parameters, "(@a(isvu))", &events);
        GVariantPtr owned_events(events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Being accepted means just that the id exists; deliver still filters by kind, state and
        // event.
        std::vector<std::pair<gint32, std::string>> accepted;
        GVariantIter iter;
        g_variant_iter_init(&iter, events);
        gint32 id = 0;
        const char* event_id = nullptr;
        while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
            if (state.exists(id)) {
                accepted.emplace_back(id, event_id);
            } else {
                g_variant_builder_add(&errors, "i", id);
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        for (const auto& [item, event] : accepted) state.deliver(item, event);
    }

    static void about_to_show(State& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (!state.exists(id)) return return_unknown_id(invocation, id);
        // FALSE says that the menu needs no update before it is shown, which holds because its
        // entries are fixed.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    }

    static void about_to_show_group(State& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
        GVariant* ids = nullptr;
        g_variant_get(parameters, "(@ai)", &ids);
        GVariantPtr owned_ids(ids);
        // updates stays empty for the same reason as in about_to_show; unknown ids are reported in
        // errors.
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        GVariantIter iter;
        g_variant_iter_init(&iter, ids);
        gint32 id = 0;
        while (g_variant_iter_next(&iter, "i", &id)) {
            if (!state.exists(id)) g_variant_builder_add(&errors, "i", id);
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
    }
};

namespace {
using State = MenuExporter::State;

// GDBus checks a call's arguments against the interface description before a handler runs, so the
// format string in each handler has to match the signature described there.
constexpr Method<State> menu_methods[] = {
    {"GetLayout", &State::get_layout},
    {"GetGroupProperties", &State::get_group_properties},
    {"GetProperty", &State::get_property},
    {"Event", &State::event_method},
    {"EventGroup", &State::event_group},
    {"AboutToShow", &State::about_to_show},
    {"AboutToShowGroup", &State::about_to_show_group},
};

// The values are floating and GDBus takes them over. They are the same for every menu, so the
// State goes unused.
constexpr Property<State> menu_properties[] = {
    {"Version", [](const State&) { return g_variant_new_uint32(3); }},
    {"TextDirection", [](const State&) { return g_variant_new_string("ltr"); }},
    {"Status", [](const State&) { return g_variant_new_string("normal"); }},
    {"IconThemePath", [](const State&) { return g_variant_new_strv(nullptr, 0); }},
};

// The vtable has no setter, so these properties can be read but not written.
constexpr GDBusInterfaceVTable menu_vtable = table_vtable<State, menu_methods, menu_properties>();
}  // namespace

Result<MenuExporter> MenuExporter::create(GDBusConnection* connection, const std::string& path, Menu menu,
                                          Clicked on_click) {
    auto state = std::make_shared<State>();
    state->menu = std::move(menu);
    state->on_click = std::move(on_click);
    // Takes a reference of its own, as the connection is needed again to unregister.
    state->connection.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
    // The interface looked up below is borrowed from this node info, so the State keeps it.
    state->interfaces = parse_interfaces(dbusmenu_interface().data());
    GError* raw_error = nullptr;
    // GDBus gets the State's raw address and no free function: ownership stays with the
    // MenuExporter, and ~State ends the registration.
    state->registration = g_dbus_connection_register_object(
        connection, path.c_str(), g_dbus_node_info_lookup_interface(state->interfaces.get(), menu_interface),
        &menu_vtable, state.get(), nullptr, &raw_error);
    GErrorPtr error(raw_error);
    // On failure the State is released on return, with registration still 0.
    if (!state->registration) return std::unexpected(error_text(error.get()));
    return MenuExporter(std::move(state));
}

}  // namespace shell::gtk::dbus
