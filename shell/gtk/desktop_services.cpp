// The desktop services over D-Bus (shell/gtk/dbus): the tray icon, notifications and the badge.
// A build without them still records the tray's configuration, so the program starts.
#include <future>
#include <optional>

#include "gtk_backend.h"
#include "tray_pictures.h"

#ifdef SHELL_GTK_DESKTOP_SERVICES
#include <shell/gtk/dbus/desktop_services.h>
#include <shell/gtk/dbus/download_notifier.h>
#endif

namespace shell::gtk {

struct DesktopServices {
#ifdef SHELL_GTK_DESKTOP_SERVICES
    // The one notifier of the program, made with the first service that needs it.
    std::optional<dbus::Notifier> notifier;
    std::optional<dbus::NotificationService> notifications;
    std::optional<dbus::LauncherEntry> launcher;
    std::optional<dbus::TrayIcon> tray;
    // Made with the first download, so that a start does no work for it.
    std::optional<dbus::DownloadNotifier> download_notifier;
#endif
};

#ifdef SHELL_GTK_DESKTOP_SERVICES

namespace {

// A notification's click or close goes back to the page that showed it.
void deliver_notification_event(const std::weak_ptr<GtkBackend>& weak, const dbus::NotificationEvent& event) {
    auto backend = weak.lock();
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
    const std::string script = dbus::notification_event_script(event);
    webkit_web_view_evaluate_javascript(window->web_view(), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

const dbus::Notifier* notifier(DesktopServices& services, const AppConfig& config) {
    if (!services.notifier) {
        auto notifier = dbus::Notifier::create(config);
        if (!notifier) return nullptr;
        services.notifier = std::move(*notifier);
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
        if (const dbus::Notifier* shared = notifier(*services, config)) {
            std::weak_ptr<GtkBackend> weak = backend.weak_from_this();
            auto notifications = dbus::NotificationService::create(
                *shared, [weak](const dbus::NotificationEvent& event) { deliver_notification_event(weak, event); });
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

void add_service_page_scripts(DesktopServices* services, WebKitUserContentManager* content) {
    if (!services || !services->notifications) return;
    const std::string source(dbus::notification_page_script());
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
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

bool GtkBackend::has_tray_host() {
    if (!on_main_thread()) {
        // The tray lives on the main thread; its answer is read there.
        auto answer = std::make_shared<std::promise<bool>>();
        auto future = answer->get_future();
        std::weak_ptr<GtkBackend> weak = weak_from_this();
        if (!post([weak, answer] {
                auto self = weak.lock();
                answer->set_value(self && self->has_tray_host());
            })) {
            return false;
        }
        try {
            return future.get();
        } catch (const std::future_error&) {
            return false;
        }
    }
    return desktop_services_ && desktop_services_->tray && desktop_services_->tray->host_present();
}

namespace {

const dbus::DownloadNotifier* download_notifier(DesktopServices* services, GtkBackend& backend) {
    if (!services) return nullptr;
    if (!services->download_notifier) {
        const dbus::Notifier* shared = notifier(*services, backend.config());
        if (!shared) return nullptr;
        std::weak_ptr<GtkBackend> weak = backend.weak_from_this();
        auto notifier = dbus::DownloadNotifier::create(*shared, [weak](const std::string& uri) {
            // The opener's failure has nobody to be told to: the notification is gone already.
            if (auto self = weak.lock()) (void)self->open_url(uri);
        });
        if (!notifier) return nullptr;
        services->download_notifier = std::move(*notifier);
    }
    return &*services->download_notifier;
}

}  // namespace

void show_download_progress(DesktopServices* services, std::optional<double> progress) {
    if (services && services->launcher) (void)services->launcher->set_progress(progress);
}

void notify_download_finished(DesktopServices* services, GtkBackend& backend, const std::filesystem::path& file) {
    if (auto* notifier = download_notifier(services, backend)) notifier->finished(file);
}

void notify_download_failed(DesktopServices* services, GtkBackend& backend, std::string_view name,
                            std::string_view reason) {
    if (auto* notifier = download_notifier(services, backend)) notifier->failed(name, reason);
}

#else

DesktopServicesPtr start_desktop_services(GtkBackend&) { return DesktopServicesPtr(new DesktopServices); }

bool GtkBackend::has_tray_host() { return false; }

void show_download_progress(DesktopServices*, std::optional<double>) {}
void notify_download_finished(DesktopServices*, GtkBackend&, const std::filesystem::path&) {}
void notify_download_failed(DesktopServices*, GtkBackend&, std::string_view, std::string_view) {}

void add_service_page_scripts(DesktopServices*, WebKitUserContentManager*) {}

Result<void> create_desktop_tray(DesktopServices*, GtkBackend&, TrayIconConfig, MenuHandler) { return {}; }

#endif

void DesktopServicesDelete::operator()(DesktopServices* services) const {
#ifdef SHELL_GTK_DESKTOP_SERVICES
    // The tray first: its menu reaches the program, which may use the other services.
    services->tray.reset();
    services->download_notifier.reset();
    services->launcher.reset();
    services->notifications.reset();
    services->notifier.reset();
#endif
    delete services;
}

}  // namespace shell::gtk
