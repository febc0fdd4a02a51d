// A launcher (the desktop's dock or task list) as the badge count and the download progress
// reach it: every com.canonical.Unity.LauncherEntry Update signal on a connection, recorded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "dbus_test_support.h"

namespace dbus_test {

// One Update signal: the sender's object path, the application it is about, and the properties
// it carries (those it leaves out are nothing).
struct LauncherUpdate {
    std::string path;
    std::string app_uri;
    std::optional<gint64> count;
    std::optional<bool> count_visible;
    std::optional<double> progress;
    std::optional<bool> progress_visible;
};

// Records the Update signals that reach the connection's main context while it lives. The match
// rule is in place once the constructor returns, so nothing sent after it is missed.
class LauncherEntryListener {
public:
    explicit LauncherEntryListener(GDBusConnection* connection) : connection_(connection) {
        subscription_ = g_dbus_connection_signal_subscribe(
            connection, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &LauncherEntryListener::received, this, nullptr);
        sync_with_bus(connection);
    }
    ~LauncherEntryListener() { g_dbus_connection_signal_unsubscribe(connection_, subscription_); }
    LauncherEntryListener(const LauncherEntryListener&) = delete;
    LauncherEntryListener& operator=(const LauncherEntryListener&) = delete;

    const std::vector<LauncherUpdate>& updates() const { return updates_; }

private:
    static void received(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
        LauncherUpdate update{.path = path};
        const char* app_uri = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &app_uri, &properties);
        update.app_uri = app_uri;
        gint64 count = 0;
        gboolean flag = FALSE;
        double progress = 0;
        if (g_variant_lookup(properties, "count", "x", &count)) update.count = count;
        if (g_variant_lookup(properties, "count-visible", "b", &flag)) update.count_visible = flag;
        if (g_variant_lookup(properties, "progress", "d", &progress)) update.progress = progress;
        if (g_variant_lookup(properties, "progress-visible", "b", &flag)) update.progress_visible = flag;
        g_variant_unref(properties);
        static_cast<LauncherEntryListener*>(self)->updates_.push_back(std::move(update));
    }

    GDBusConnection* connection_;
    guint subscription_ = 0;
    std::vector<LauncherUpdate> updates_;
};

}  // namespace dbus_test
