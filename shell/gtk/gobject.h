// Ownership of GLib objects: unique_ptr with the matching release function.
#pragma once

#include <memory>

#include <glib-object.h>

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds (a "transfer full" result).
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a reference of its own; a floating reference is sunk.
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object) g_object_ref_sink(object);
    return GObjectPtr<T>(object);
}

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes) g_bytes_unref(bytes);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GMainLoopUnref {
    void operator()(GMainLoop* loop) const {
        if (loop) g_main_loop_unref(loop);
    }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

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

}  // namespace shell::gtk
