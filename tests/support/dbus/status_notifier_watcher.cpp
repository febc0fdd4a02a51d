// A stand-in for the desktop panel's org.kde.StatusNotifierWatcher, for tests.
//
//   status-notifier-watcher-standin [--record FILE] [--no-host]
//
// Owns org.kde.StatusNotifierWatcher on the session bus and serves /StatusNotifierWatcher:
// RegisterStatusNotifierItem (a bus name, or an object path of the caller), the property
// RegisteredStatusNotifierItems ("<bus name><object path>" each, in order of registration) and
// the Registered/Unregistered signals. An item leaves the list when its bus name goes away. A
// host counts as registered all along (the stand-in plays the panel as well), or with --no-host
// none is, as on a desktop without a tray. Beside it, io.tovenmark.testing.StatusNotifierWatcher
// on the same object lets a test bring a host and take it away:
//   SetHostRegistered(b registered)  sets IsStatusNotifierHostRegistered and emits
//                                    StatusNotifierHostRegistered or -Unregistered
// With --record every
// registration and removal is appended to FILE as a JSON line:
//   {"event":"registered","item":":1.5/StatusNotifierItem","service":"org.kde...","sender":":1.5"}
//   {"event":"unregistered","item":"..."}
// Prints "ready" once it owns the name.
#include <algorithm>
#include <string>
#include <vector>

#include "standin_common.h"

namespace {

constexpr const char* watcher_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="io.tovenmark.testing.StatusNotifierWatcher">
    <method name="SetHostRegistered"><arg name="registered" type="b" direction="in"/></method>
  </interface>
</node>
)xml";

struct Item {
    std::string id;       // bus name + object path
    std::string service;  // the bus name that is watched
    guint watch = 0;
};

struct Watcher {
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* interfaces = nullptr;
    standin::Recorder recorder;
    std::vector<Item> items;
    bool host = true;

    void emit(const char* signal, const std::string& id) {
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      signal, g_variant_new("(s)", id.c_str()), nullptr);
    }

    void remove_service(const std::string& service) {
        auto gone = std::stable_partition(items.begin(), items.end(),
                                          [&](const Item& item) { return item.service != service; });
        for (auto it = gone; it != items.end(); ++it) {
            g_bus_unwatch_name(it->watch);
            emit("StatusNotifierItemUnregistered", it->id);
            recorder.write({{"event", "unregistered"}, {"item", it->id}});
        }
        items.erase(gone, items.end());
    }
};

void item_vanished(GDBusConnection*, const gchar* name, gpointer data) {
    // Deferred: unwatching from inside the watch's own callback is not allowed.
    struct Removal {
        Watcher* watcher;
        std::string service;
    };
    g_idle_add(
        [](gpointer removal_data) -> gboolean {
            auto* removal = static_cast<Removal*>(removal_data);
            removal->watcher->remove_service(removal->service);
            delete removal;
            return G_SOURCE_REMOVE;
        },
        new Removal{static_cast<Watcher*>(data), name});
}

void method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (g_strcmp0(method, "SetHostRegistered") == 0) {
        gboolean registered = FALSE;
        g_variant_get(parameters, "(b)", &registered);
        watcher->host = registered;
        // The signal goes out before the answer: once the caller has its answer, a round trip to
        // an item's program finds the signal there.
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                      nullptr, nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    const char* argument = nullptr;
    g_variant_get(parameters, "(&s)", &argument);
    std::string service = argument, path = "/StatusNotifierItem";
    if (!service.empty() && service[0] == '/') {
        path = service;
        service = sender;
    }
    // The service must be on the bus, as a panel would look at it right away.
    GVariant* owner = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", service.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!owner) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "%s is not on the bus", service.c_str());
        return;
    }
    g_variant_unref(owner);
    const std::string id = service + path;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::any_of(watcher->items.begin(), watcher->items.end(), [&](const Item& item) { return item.id == id; })) {
        return;
    }
    Item item{id, service, 0};
    item.watch = g_bus_watch_name_on_connection(connection, service.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                item_vanished, watcher, nullptr);
    watcher->items.push_back(item);
    watcher->emit("StatusNotifierItemRegistered", id);
    watcher->recorder.write({{"event", "registered"}, {"item", id}, {"service", argument}, {"sender", sender}});
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                       GError** error, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const Item& item : watcher->items) g_variant_builder_add(&builder, "s", item.id.c_str());
        return g_variant_builder_end(&builder);
    }
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(watcher->host);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
}

const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};

void export_watcher(GDBusConnection* connection, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    watcher->connection = connection;
    watcher->interfaces = standin::parse_interfaces(watcher_xml);
    standin::export_interfaces(connection, "/StatusNotifierWatcher", watcher->interfaces, &vtable, watcher, "watcher");
}

}  // namespace

int main(int argc, char** argv) {
    Watcher watcher;
    watcher.recorder.open(standin::option(argc, argv, "--record"));
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-host") watcher.host = false;
    }
    return standin::run({"org.kde.StatusNotifierWatcher", export_watcher, &watcher});
}
