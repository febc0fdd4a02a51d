// What the D-Bus stand-ins share: the bus name they serve, a record file of JSON lines, and a
// main loop that ends on SIGTERM or SIGINT or when the bus goes away.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gio/gio.h>
#include <glib-unix.h>

#include <nlohmann/json.hpp>

namespace standin {

// Appends one JSON line per event to the file named by --record, when there is one.
class Recorder {
public:
    void open(const std::string& path) {
        if (!path.empty()) file_.open(path, std::ios::app);
    }
    void write(const nlohmann::ordered_json& line) {
        if (!file_.is_open()) return;
        file_ << line.dump() << '\n';
        file_.flush();
    }

private:
    std::ofstream file_;
};

inline gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

struct Service {
    const char* bus_name;
    // Called once the name is ours, to export the objects.
    void (*export_objects)(GDBusConnection* connection, gpointer data);
    gpointer data;
};

// Connects to the session bus, exports the objects, owns the name and runs until told to stop.
// Prints "ready" on standard output once the name is owned; exits 1 when the name is taken.
inline int run(const Service& service) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        std::fprintf(stderr, "%s: no session bus: %s\n", service.bus_name, error->message);
        g_error_free(error);
        return 1;
    }
    // Ends with the bus: a private bus that goes away takes its stand-ins with it.
    g_dbus_connection_set_exit_on_close(connection, TRUE);
    service.export_objects(connection, service.data);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Ownership {
        GMainLoop* loop;
        const char* name;
        int status = 0;
    } ownership{loop, service.bus_name};
    guint owner = g_bus_own_name_on_connection(
        connection, service.bus_name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) {
            std::printf("ready\n");
            std::fflush(stdout);
            (void)data;
        },
        [](GDBusConnection*, const gchar* name, gpointer data) {
            auto* owned = static_cast<Ownership*>(data);
            std::fprintf(stderr, "%s: the name is taken or the bus is gone\n", name);
            owned->status = 1;
            g_main_loop_quit(owned->loop);
        },
        &ownership, nullptr);
    g_unix_signal_add(SIGTERM, quit_loop, loop);
    g_unix_signal_add(SIGINT, quit_loop, loop);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_main_loop_unref(loop);
    g_object_unref(connection);
    return ownership.status;
}

// "--name value" or "--name=value" from argv; `fallback` when absent.
inline std::string option(int argc, char** argv, const std::string& name, const std::string& fallback = {}) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == name && i + 1 < argc) return argv[i + 1];
        if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
    }
    return fallback;
}

inline GDBusNodeInfo* parse_interfaces(const char* xml) {
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &error);
    if (!info) {
        std::fprintf(stderr, "bad interface description: %s\n", error->message);
        std::abort();
    }
    return info;
}

// Exports every interface of `interfaces` at `path` with one vtable, or ends the stand-in
// saying which one (`what`) it couldn't export.
inline void export_interfaces(GDBusConnection* connection, const char* path, GDBusNodeInfo* interfaces,
                              const GDBusInterfaceVTable* vtable, gpointer data, const char* what) {
    for (int i = 0; interfaces->interfaces[i]; ++i) {
        GError* error = nullptr;
        if (!g_dbus_connection_register_object(connection, path, interfaces->interfaces[i], vtable, data, nullptr,
                                               &error)) {
            std::fprintf(stderr, "can't export the %s: %s\n", what, error->message);
            std::exit(1);
        }
    }
}

}  // namespace standin
