// The desktop services over D-Bus (shell/gtk/dbus): the tray icon, notifications and the badge.
#include <filesystem>
#include <optional>
#include <system_error>

#include <shell/util/files.h>

#include "gtk_backend.h"
#include "tray_pictures.h"

#include <shell/gtk/dbus/desktop_services.h>
#include <shell/gtk/dbus/download_notifier.h>

namespace shell::gtk {

struct DesktopServices {
    // The one notifier of the program, made with the first service that needs it.
    std::optional<dbus::Notifier> notifier;
    std::optional<dbus::NotificationService> notifications;
    std::optional<dbus::LauncherEntry> launcher;
    std::optional<dbus::TrayIcon> tray;
    // Made with the first download, so that a start does no work for it.
    std::optional<dbus::DownloadNotifier> download_notifier;
    // The desktop id of the entry that starts the program, once the program has put it in place
    // (set_desktop_id).
    std::optional<std::string> desktop_id;
    std::optional<std::string> notification_icon;  // own_notification_icon, found once
};

namespace {

// The event reaches the page only when the window still shows a document of the origin that
// made the notification: the shell's own script world reads the document's origin, which no
// script of the page can change or imitate. The event script then does nothing in any other
// document of that origin (notification_event_script).
void deliver_to_document(const detail::Lifeline<GtkBackend>& lifeline, WebWindow& window,
                         const dbus::NotificationEvent& event) {
    struct Pending {
        detail::Lifeline<GtkBackend> lifeline;
        std::string window_label;
        std::string origin;
        std::string script;
    };
    auto* pending = new Pending{lifeline, event.window_label, event.origin,
                                dbus::notification_event_script(event)};
    constexpr std::string_view origin_script = "location.origin";
    webkit_web_view_evaluate_javascript(
        window.web_view(), origin_script.data(), static_cast<gssize>(origin_script.size()), shell_script_world,
        nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* raw_error = nullptr;
            GObjectPtr<JSCValue> value =
                adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
            GErrorPtr error(raw_error);
            if (!value || !jsc_value_is_string(value.get())) return;
            GCharPtr origin(jsc_value_to_string(value.get()));
            if (!origin || pending->origin.empty() || pending->origin != origin.get()) return;
            auto backend = pending->lifeline.lock();
            if (!backend) return;
            WebWindow* window = backend->find_window(pending->window_label);
            // The window must still show the view that answered.
            if (!window || window->web_view() != WEBKIT_WEB_VIEW(source)) return;
            webkit_web_view_evaluate_javascript(window->web_view(), pending->script.c_str(),
                                                static_cast<gssize>(pending->script.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        },
        pending);
}

// A notification's click or close goes back to the page that showed it.
void deliver_notification_event(const detail::Lifeline<GtkBackend>& lifeline, const dbus::NotificationEvent& event) {
    auto backend = lifeline.lock();
    if (!backend) return;
    // The window comes forward first, so that what the page opens on the click shows. The
    // desktop's token for the click lets it come forward on desktops that refuse focus to
    // programs the user did not just act on (all of Wayland's).
    if (event.kind == dbus::NotificationEvent::Kind::Click) {
        WebWindow* clicked = backend->find_window(event.window_label);
        if (clicked && !event.activation_token.empty()) {
            gtk_window_set_startup_id(clicked->window(), event.activation_token.c_str());
        }
        backend->notification_clicked(event.window_label);
    }
    WebWindow* window = backend->find_window(event.window_label);
    if (!window) return;
    deliver_to_document(lifeline, *window, event);
}

// The size of the picture that stands for the program in its notifications.
constexpr int notification_icon_size = 128;

// The program's own icon in its notifications: its name when the icon theme has it (the
// package installs it there), else a picture of the program's icon file written to its cache
// folder, by its file:// address (a program run from a build tree, whose icon no theme holds).
std::string own_notification_icon(const AppConfig& config) {
    if (config.identifier.empty()) return {};
    if (std::string name = installed_icon_name(config.identifier); !name.empty()) return name;
    const int sizes[] = {notification_icon_size};
    const auto pictures = tray_pictures_from_icon_file(config.window_icon_file, sizes);
    const std::string png = pictures.empty() ? std::string() : png_of(pictures.front());
    if (png.empty()) return config.identifier;
    const auto file = std::filesystem::path(g_get_user_cache_dir()) / config.identifier / "notification-icon.png";
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error || !write_file_atomically(file, png)) return config.identifier;
    GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : config.identifier;
}

// Until the picture is found (find_notification_icon_soon), the notifications name the icon by
// the program's identifier, as the icon theme of an installed program has it.
void tell_notifier_who_we_are(DesktopServices& services, const AppConfig& config) {
    services.notifier->set_identity(services.desktop_id.value_or(config.identifier + ".desktop"),
                                    services.notification_icon.value_or(config.identifier));
}

// Finding the icon (the icon theme read, the icon file decoded, scaled and written to the cache
// folder) takes 8 to 16 ms of the main thread, which at start is the way to the first window. So
// it is found once the main loop has nothing else to do, which at start is while the web engine
// starts its processes, long before a page can notify.
void find_notification_icon_soon(GtkBackend& backend) {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            auto& lifeline = *static_cast<detail::Lifeline<GtkBackend>*>(data);
            auto backend = lifeline.lock();
            DesktopServices* services = backend ? backend->desktop_services() : nullptr;
            if (!services || services->notification_icon) return G_SOURCE_REMOVE;
            services->notification_icon = own_notification_icon(backend->config());
            if (services->notifier) tell_notifier_who_we_are(*services, backend->config());
            return G_SOURCE_REMOVE;
        },
        new detail::Lifeline<GtkBackend>(backend),
        [](gpointer data) { delete static_cast<detail::Lifeline<GtkBackend>*>(data); });
}

const dbus::Notifier* notifier(DesktopServices& services, GtkBackend& backend) {
    if (!services.notifier) {
        auto notifier = dbus::Notifier::create(backend.config());
        if (!notifier) return nullptr;
        services.notifier = std::move(*notifier);
        tell_notifier_who_we_are(services, backend.config());
        if (!services.notification_icon) find_notification_icon_soon(backend);
    }
    return &*services.notifier;
}

void add_commands(GtkBackend& backend, const std::vector<dbus::NamedCommand>& commands) {
    for (const auto& [name, command] : commands) backend.router().add_shell_command(name, command);
}

void add_commands(GtkBackend& backend, const std::vector<dbus::NamedDeferredCommand>& commands) {
    for (const auto& [name, command] : commands) backend.router().add_deferred_shell_command(name, command);
}

}  // namespace

DesktopServicesPtr start_desktop_services(GtkBackend& backend) {
    DesktopServicesPtr services(new DesktopServices);
    const AppConfig& config = backend.config();
    // Without a session bus the services are missing and their commands answer that nothing
    // serves them; the program runs all the same.
    if (backend.has_service<services::Notification>()) {
        if (const dbus::Notifier* shared = notifier(*services, backend)) {
            auto notifications = dbus::NotificationService::create(
                *shared, [lifeline = detail::Lifeline(backend)](const dbus::NotificationEvent& event) {
                    deliver_notification_event(lifeline, event);
                });
            add_commands(backend, notifications.commands());
            services->notifications = std::move(notifications);
        }
    }
    if (auto launcher = dbus::LauncherEntry::create(config)) {
        add_commands(backend, launcher->commands());
        services->launcher = std::move(*launcher);
    }
    return services;
}

bool GtkBackend::notifications_serve_pages_now() const {
    return desktop_services_ && desktop_services_->notifications;
}

Result<void> create_desktop_tray(DesktopServices* services, GtkBackend& backend, TrayIconConfig config,
                                 MenuHandler menu_handler) {
    if (!services) return std::unexpected("the application has not started yet");
    auto make_look = [identifier = backend.config().identifier, icon_file = backend.config().window_icon_file] {
        dbus::TrayIconLook look;
        look.icon_name = installed_icon_name(identifier);
        look.pixmaps = tray_pictures_from_icon_file(icon_file, larger_tray_sizes);
        return look;
    };
    auto tray = dbus::TrayIcon::create(backend.handle(), std::move(config), std::move(menu_handler), make_look);
    if (!tray) return std::unexpected(tray.error());
    services->tray = std::move(*tray);
    return {};
}

bool GtkBackend::tray_host_present_now() {
    return desktop_services_ && desktop_services_->tray && desktop_services_->tray->host_present();
}

namespace {

const dbus::DownloadNotifier* download_notifier(DesktopServices* services, GtkBackend& backend) {
    if (!services) return nullptr;
    if (!services->download_notifier) {
        const dbus::Notifier* shared = notifier(*services, backend);
        if (!shared) return nullptr;
        auto open = [lifeline = detail::Lifeline(backend)](const std::string& uri) {
            // The opener's failure has nobody to be told to: the notification is gone already.
            if (auto self = lifeline.lock()) (void)self->open_url(uri);
        };
        auto show_window = [lifeline = detail::Lifeline(backend)](const std::string& label, const std::string& token) {
            auto self = lifeline.lock();
            if (!self) return;
            WebWindow* window = self->find_window(label);
            if (!window) return;
            // The desktop's token for the click lets the window come forward where the desktop
            // refuses focus to programs the user did not just act on.
            if (!token.empty()) gtk_window_set_startup_id(window->window(), token.c_str());
            gtk_window_present(window->window());
        };
        auto notifier = dbus::DownloadNotifier::create(*shared, std::move(open), std::move(show_window));
        if (!notifier) return nullptr;
        services->download_notifier = std::move(*notifier);
    }
    return &*services->download_notifier;
}

}  // namespace

void set_desktop_id(DesktopServices* services, const AppConfig& config, const std::string& desktop_id) {
    if (!services || services->desktop_id == desktop_id) return;
    services->desktop_id = desktop_id;
    if (services->launcher) services->launcher->set_desktop_id(desktop_id);
    if (services->notifier) tell_notifier_who_we_are(*services, config);
}

void show_download_progress(DesktopServices* services, std::optional<double> progress) {
    if (services && services->launcher) (void)services->launcher->set_progress(progress);
}

void notify_download_finished(DesktopServices* services, GtkBackend& backend, const std::filesystem::path& file,
                              const std::string& window_label) {
    if (auto* notifier = download_notifier(services, backend)) notifier->finished(file, window_label);
}

void notify_download_failed(DesktopServices* services, GtkBackend& backend, std::string_view name,
                            std::string_view reason) {
    if (auto* notifier = download_notifier(services, backend)) notifier->failed(name, reason);
}

void DesktopServicesDelete::operator()(DesktopServices* services) const {
    // The tray first: its menu reaches the program, which may use the other services.
    services->tray.reset();
    services->download_notifier.reset();
    services->launcher.reset();
    services->notifications.reset();
    services->notifier.reset();
    delete services;
}

}  // namespace shell::gtk
