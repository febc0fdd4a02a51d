// Ownership of GLib values: unique_ptr with the matching release function, the id of a main-loop
// source, and the small GIO helpers of the D-Bus services.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>
#include <glib-object.h>

#include <shell/app.h>

namespace shell::gtk {

// The deleter of a GLib value whose release function is `release`; null is left alone.
template <auto release>
struct Release {
    template <class T>
    void operator()(T* value) const {
        if (value) release(value);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, Release<g_object_unref>>;
using GCharPtr = std::unique_ptr<gchar, Release<g_free>>;
using GErrorPtr = std::unique_ptr<GError, Release<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, Release<g_bytes_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, Release<g_main_loop_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, Release<g_variant_unref>>;
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, Release<g_dbus_node_info_unref>>;

// Takes over a reference the caller already holds (a "transfer full" result).
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a reference of its own, for an object kept past the call that lent it (a policy
// decision or a request answered once a hook or the user has); a floating reference is sunk.
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object) g_object_ref_sink(object);
    return GObjectPtr<T>(object);
}

// Collects a GError out-parameter: `call(..., error.out())`.
class ErrorSlot {
public:
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const char* message() const { return error_ ? error_->message : ""; }
    const GError* get() const { return error_; }
    ~ErrorSlot() {
        if (error_) g_error_free(error_);
    }

private:
    GError* error_ = nullptr;
};

// The id of a source of the default main context (a timeout or an idle callback), removed when
// the owner is reset or goes. A source that ends itself (its callback returns G_SOURCE_REMOVE)
// must not be removed again: its callback calls release() first, which forgets the id.
class SourceId {
public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    SourceId& operator=(SourceId&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    ~SourceId() { reset(); }

    // Removes the pending source, if any; then owns `id`.
    void reset(guint id = 0) {
        if (id_ != 0) g_source_remove(id_);
        id_ = id;
    }
    // Forgets the source without removing it: for its own callback, which ends it.
    guint release() { return std::exchange(id_, 0); }
    guint get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }

private:
    guint id_ = 0;
};

}  // namespace shell::gtk

// What the D-Bus services share of GIO.
namespace shell::gtk::dbus {

// The error's message without the "GDBus.Error:<name>: " prefix of remote errors.
inline std::string error_text(const GError* error) {
    if (!error) return "unknown error";
    GErrorPtr copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    return copy->message ? copy->message : "unknown error";
}

// The text as valid UTF-8, as D-Bus strings must be: broken sequences become U+FFFD.
inline std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
    GCharPtr fixed(g_utf8_make_valid(text.data(), gssize(text.size())));
    return fixed.get();
}

// The process's shared session bus connection (the one GApplication uses too).
inline Result<GObjectPtr<GDBusConnection>> session_bus() {
    ErrorSlot error;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!connection) return std::unexpected("Couldn't reach the session bus: " + error_text(error.get()));
    return GObjectPtr<GDBusConnection>(connection);
}

// Parses introspection data that is part of this program; a fault in it is a programming error.
inline GDBusNodeInfoPtr parse_interfaces(const char* xml) {
    ErrorSlot error;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, error.out());
    if (!info) g_error("D-Bus interface description is invalid: %s", error_text(error.get()).c_str());
    return GDBusNodeInfoPtr(info);
}

}  // namespace shell::gtk::dbus
