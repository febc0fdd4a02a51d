// Tables that map the methods and properties of an exported D-Bus interface to their handlers,
// and the GDBusInterfaceVTable callbacks that look a call up in them.
#pragma once

#include <span>
#include <string_view>

#include <gio/gio.h>

namespace shell::gtk::dbus {

// A method of an interface: the handler answers the invocation itself (at once or later).
template <class Object>
struct Method {
    std::string_view name;
    void (*handle)(Object& object, GVariant* parameters, GDBusMethodInvocation* invocation);
};

// A property that can be read; the value is floating, as GDBus wants it.
template <class Object>
struct Property {
    std::string_view name;
    GVariant* (*read)(const Object& object);
};

template <class Object>
void call_method(std::span<const Method<Object>> methods, Object& object, const char* name, GVariant* parameters,
                 GDBusMethodInvocation* invocation) {
    for (const Method<Object>& method : methods) {
        if (method.name == name) return method.handle(object, parameters, invocation);
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", name);
}

template <class Object>
GVariant* read_property(std::span<const Property<Object>> properties, const Object& object, const char* name,
                        GError** error) {
    for (const Property<Object>& property : properties) {
        if (property.name == name) return property.read(object);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
}

// The vtable of an object whose user data is an Object*, served by the two tables.
template <class Object, const auto& methods, const auto& properties>
constexpr GDBusInterfaceVTable table_vtable() {
    return {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer object) {
            call_method<Object>(methods, *static_cast<Object*>(object), name, parameters, invocation);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
           gpointer object) -> GVariant* {
            return read_property<Object>(properties, *static_cast<const Object*>(object), name, error);
        },
        nullptr,
        {},
    };
}

}  // namespace shell::gtk::dbus
