// Helpers for C++ tests on a private session bus: wait on the main loop, start the stand-ins,
// call methods and read properties over the bus from a connection of the test's own.
//
// Everything runs on the test's thread and its default main context: objects that the code
// under test exports answer only while the test spins that context, so calls to them are made
// asynchronously and waited for with spin_until().
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace dbus_test {

struct VariantUnref {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

// Generous: a loaded machine is slow, never wrong; the tests wait for conditions, not times.
inline constexpr std::chrono::seconds default_limit{30};

// Runs the default main context until `done` holds; false when the limit passed first.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = default_limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A periodic wake-up, so that a condition that changes off the main loop is seen too.
    guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    g_source_remove(tick);
    return met;
}

// A connection of the test's own to the session bus, apart from the shared one that the code
// under test uses: it stands for the desktop's side.
inline Object<GDBusConnection> private_session_connection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    g_free(address);
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
    return Object<GDBusConnection>(connection);
}

// The answer of one method call, or the error's text.
struct Reply {
    Variant value;
    std::string error;
    explicit operator bool() const { return value != nullptr; }
};

// Calls the method asynchronously and spins until the answer arrives.
inline Reply call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                  const char* method, GVariant* parameters = nullptr, const GVariantType* reply_type = nullptr) {
    struct Pending {
        bool done = false;
        Reply reply;
    } pending;
    g_dbus_connection_call(
        connection, destination, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            GError* error = nullptr;
            pending->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
            if (error) {
                pending->reply.error = error->message;
                g_error_free(error);
            }
            pending->done = true;
        },
        &pending);
    if (!spin_until([&] { return pending.done; })) {
        // The call keeps a pointer to `pending`: wait for it whatever the limit says.
        while (!pending.done) g_main_context_iteration(nullptr, TRUE);
    }
    return std::move(pending.reply);
}

// One property through org.freedesktop.DBus.Properties.Get; null on failure.
inline Variant get_property(GDBusConnection* connection, const char* destination, const char* path,
                            const char* interface, const char* property) {
    Reply reply = call(connection, destination, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.value.get(), "(v)", &value);
    return Variant(value);
}

inline bool name_has_owner(GDBusConnection* connection, const char* name) {
    Reply reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.value.get(), "(b)", &owned);
    return owned;
}

// A round trip to the bus on this connection: what the connection sent before (a match rule,
// a signal) has reached the bus when it returns.
inline void sync_with_bus(GDBusConnection* connection) {
    (void)call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
}

// A stand-in program running for the life of the object; it owns `bus_name` once started.
class StandIn {
public:
    // Starts the program and waits until it owns the name; nullopt when it does not come up.
    static std::optional<StandIn> start(GDBusConnection* connection, const std::string& program,
                                        const std::string& bus_name, std::vector<std::string> arguments = {}) {
        std::vector<const char*> argv{program.c_str()};
        for (const std::string& argument : arguments) argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, nullptr);
        if (!process) return std::nullopt;
        StandIn standin(process);
        auto exited = std::make_shared<bool>(false);
        g_subprocess_wait_async(
            process, nullptr,
            [](GObject*, GAsyncResult*, gpointer data) {
                auto* flag = static_cast<std::shared_ptr<bool>*>(data);
                **flag = true;
                delete flag;
            },
            new std::shared_ptr<bool>(exited));
        spin_until([&] { return *exited || name_has_owner(connection, bus_name.c_str()); });
        if (*exited || !name_has_owner(connection, bus_name.c_str())) return std::nullopt;
        return standin;
    }

    StandIn(StandIn&&) noexcept = default;
    StandIn& operator=(StandIn&&) noexcept = default;
    ~StandIn() { stop(); }

    // Ends the program (SIGTERM) and waits for it.
    void stop() {
        if (!process_) return;
        g_subprocess_send_signal(process_.get(), SIGTERM);
        g_subprocess_wait(process_.get(), nullptr, nullptr);
        process_.reset();
    }

private:
    explicit StandIn(GSubprocess* process) : process_(process) {}
    Object<GSubprocess> process_;
};

}  // namespace dbus_test
