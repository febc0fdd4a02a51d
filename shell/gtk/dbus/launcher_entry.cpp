// The badge count, as com.canonical.Unity.LauncherEntry signals of the program's desktop entry.
#include <shell/gtk/dbus/desktop_services.h>

#include <algorithm>
#include <mutex>

#include <shell/detail/badge_count.h>

#include "../gobject.h"

namespace shell::gtk::dbus {
namespace {

constexpr const char* launcher_interface = "com.canonical.Unity.LauncherEntry";

// "/io/tovenmark/desktop" for "io.tovenmark.desktop"; any valid path serves the launchers.
std::string launcher_path(std::string_view identifier) {
    std::string path = "/";
    for (char c : identifier) {
        if (c == '.') {
            path += '/';
        } else if (c == '-') {
            path += '_';
        } else {
            path += c;
        }
    }
    path += "/LauncherEntry";
    if (!g_variant_is_object_path(path.c_str())) path = "/LauncherEntry";
    return path;
}

}  // namespace

struct LauncherEntry::State {
    GObjectPtr<GDBusConnection> connection;
    std::string object_path;

    // Which entry it is (set_desktop_id), and what the entry shows. Every Update carries all of
    // it, so that one that sets the badge never clears the progress, nor the other way round,
    // whatever the launcher keeps.
    std::mutex mutex;
    std::string app_uri;
    std::int64_t count = 0;
    bool count_visible = false;
    double progress = 0;
    bool progress_visible = false;

    Result<void> update() {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        std::string app_uri;
        {
            std::lock_guard lock(mutex);
            app_uri = this->app_uri;
            g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
            g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count_visible));
            g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
            g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(progress_visible));
        }
        GError* raw_error = nullptr;
        const gboolean sent =
            g_dbus_connection_emit_signal(connection.get(), nullptr, object_path.c_str(), launcher_interface, "Update",
                                          g_variant_new("(sa{sv})", app_uri.c_str(), &properties), &raw_error);
        GErrorPtr error(raw_error);
        if (!sent) return std::unexpected(error_text(error.get()));
        return {};
    }
};

Result<LauncherEntry> LauncherEntry::create(const AppConfig& config) {
    auto connection = session_bus();
    if (!connection) return std::unexpected(connection.error());
    auto state = std::make_shared<State>();
    state->connection = std::move(*connection);
    state->app_uri = "application://" + config.identifier + ".desktop";
    state->object_path = launcher_path(config.identifier);
    return LauncherEntry(std::move(state));
}

std::string LauncherEntry::app_uri() const {
    std::lock_guard lock(state_->mutex);
    return state_->app_uri;
}

void LauncherEntry::set_desktop_id(const std::string& desktop_id) const {
    std::lock_guard lock(state_->mutex);
    state_->app_uri = "application://" + desktop_id;
}
const std::string& LauncherEntry::object_path() const { return state_->object_path; }

// A count of zero shows no badge, as the launchers show none for a cleared entry.
Result<void> LauncherEntry::set_badge_count(std::optional<std::int64_t> count) const {
    const bool visible = count && *count > 0;
    {
        std::lock_guard lock(state_->mutex);
        state_->count = visible ? *count : 0;
        state_->count_visible = visible;
    }
    if (auto sent = state_->update(); !sent) return std::unexpected("Couldn't set the badge count: " + sent.error());
    return {};
}

Result<void> LauncherEntry::set_progress(std::optional<double> progress) const {
    {
        std::lock_guard lock(state_->mutex);
        state_->progress = progress ? std::clamp(*progress, 0.0, 1.0) : 0.0;
        state_->progress_visible = progress.has_value();
    }
    if (auto sent = state_->update(); !sent) return std::unexpected("Couldn't show the progress: " + sent.error());
    return {};
}

std::vector<NamedCommand> LauncherEntry::commands() const {
    std::weak_ptr<State> weak = state_;
    detail::ShellCommand set_badge_count = [weak](AppHandle&, const Invoke& invoke) -> Result<Json> {
        auto state = weak.lock();
        if (!state) return std::unexpected(std::string("The badge count isn't available any more."));
        auto count = detail::badge_count_argument(invoke.args);
        if (!count) return std::unexpected(count.error());
        auto set = LauncherEntry(state).set_badge_count(*count);
        if (!set) return std::unexpected(set.error());
        return Json(nullptr);
    };
    return {{std::string(detail::set_badge_count_command), std::move(set_badge_count)}};
}

}  // namespace shell::gtk::dbus
