// Small owners for GLib/GIO values and the session bus, shared by the D-Bus services.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include <shell/app.h>

namespace shell::gtk::dbus {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const {
        if (info) g_dbus_node_info_unref(info);
    }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

// The error's message without the "GDBus.Error:<name>: " prefix of remote errors.
inline std::string error_text(const GError* error) {
    if (!error) return "unknown error";
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = copy->message ? copy->message : "unknown error";
    g_error_free(copy);
    return text;
}

// The text as valid UTF-8, as D-Bus strings must be: broken sequences become U+FFFD.
inline std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
    gchar* fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string result = fixed;
    g_free(fixed);
    return result;
}

// The process's shared session bus connection (the one GApplication uses too).
inline Result<GObjectPtr<GDBusConnection>> session_bus() {
    GError* raw_error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (!connection) return std::unexpected("Couldn't reach the session bus: " + error_text(error.get()));
    return GObjectPtr<GDBusConnection>(connection);
}

// Parses introspection data that is part of this program; a fault in it is a programming error.
inline NodeInfoPtr parse_interfaces(const char* xml) {
    GError* raw_error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &raw_error);
    ErrorPtr error(raw_error);
    if (!info) g_error("D-Bus interface description is invalid: %s", error_text(error.get()).c_str());
    return NodeInfoPtr(info);
}

}  // namespace shell::gtk::dbus
