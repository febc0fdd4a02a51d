// The desktop services on Windows: the notification-area icon with its menu, the taskbar badge
// and the notifications that pages show, as balloons of a notification-area icon.
#include <cstdio>

#include <shlobj.h>
#include <shellapi.h>

#include <shell/detail/badge_count.h>

#include "desktop/taskbar_badge.h"
#include "desktop/tray_icon.h"
#include "download_notices.h"
#include "downloads.h"
#include "notifications.h"
#include "win32_backend.h"

namespace shell::win32 {

namespace {

// The balloons of the notifications go to the tray icon when the program has one, else to an
// icon of their own that is there only while a balloon is (made with the first balloon). The
// notification service is made at the start, before the program makes its tray, so it speaks
// to this host, which finds the right icon at each balloon.
class BalloonRouter final : public BalloonHost {
public:
    BalloonRouter(Image icon, std::string tooltip) : icon_(std::move(icon)), tooltip_(std::move(tooltip)) {}

    void use_tray(BalloonHost* tray) {
        if (current_ && current_ != tray) current_->hide_balloon();
        tray_ = tray;
        current_ = nullptr;
        if (tray_) tray_->on_balloon_event(forward());
    }

    Result<void> show_balloon(const Balloon& balloon) override {
        BalloonHost* host = tray_;
        if (!host) {
            if (!own_icon_) {
                own_icon_ = make_notification_icon(icon_, tooltip_);
                if (!own_icon_) return std::unexpected("the notification icon can't be made");
                own_icon_->on_balloon_event(forward());
            }
            host = own_icon_.get();
        }
        // A balloon of the other icon is taken away first: one is shown at a time.
        if (current_ && current_ != host) current_->hide_balloon();
        current_ = host;
        return host->show_balloon(balloon);
    }
    void hide_balloon() override {
        if (current_) current_->hide_balloon();
    }
    void on_balloon_event(std::function<void(BalloonEvent event)> handler) override { handler_ = std::move(handler); }

private:
    std::function<void(BalloonEvent)> forward() {
        return [this](BalloonEvent event) {
            if (handler_) handler_(event);
        };
    }

    Image icon_;
    std::string tooltip_;
    BalloonHost* tray_ = nullptr;
    std::unique_ptr<BalloonHost> own_icon_;
    BalloonHost* current_ = nullptr;
    std::function<void(BalloonEvent)> handler_;
};

// The saved file, selected, in a window of its folder; the folder alone where that fails.
void show_in_folder(const std::filesystem::path& file) {
    if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(file.c_str())) {
        const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
        ILFree(item);
        if (SUCCEEDED(shown)) return;
    }
    ShellExecuteW(nullptr, L"open", file.parent_path().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The channels of the balloons: the pages' notifications, the download notices.
constexpr std::size_t page_channel = 0;
constexpr std::size_t download_channel = 1;

}  // namespace

struct DesktopServices {
    std::optional<BalloonRouter> balloons;
    std::optional<BalloonChannels> channels;
    std::optional<DownloadNotices> download_notices;
    std::optional<Notifications> notifications;
    std::optional<TaskbarBadge> badge;
    std::string badge_missing;  // why there is no badge
    std::unique_ptr<TrayIcon> tray;
};

DesktopServicesPtr start_desktop_services(Win32Backend& backend) {
    DesktopServicesPtr services(new DesktopServices);
    const AppConfig& config = backend.config();
    detail::Lifeline<Win32Backend> lifeline(backend);

    // The download notices are there whatever the program asks for; its page notifications
    // only with the notification service.
    services->balloons.emplace(config.default_window_icon.value_or(Image{}), config.product_name);
    services->channels.emplace(*services->balloons, 2);
    DownloadNotices::Hooks download_hooks;
    download_hooks.show_window = [lifeline](const std::string& window_label) {
        auto self = lifeline.lock();
        if (WebWindow* window = self ? self->find_window(window_label) : nullptr) window->apply(detail::WindowOp::Show);
    };
    download_hooks.show_in_folder = show_in_folder;
    services->download_notices.emplace(services->channels->channel(download_channel), std::move(download_hooks));

    if (backend.has_service<services::Notification>()) {
        Notifications::Hooks hooks;
        hooks.on_click = [lifeline](const std::string& window_label) {
            if (auto self = lifeline.lock()) self->notification_clicked(window_label);
        };
        hooks.run_in_page = [lifeline](const std::string& window_label, const std::string& script) {
            auto self = lifeline.lock();
            if (!self) return;
            if (WebWindow* window = self->find_window(window_label); window && window->web_view()) {
                window->web_view()->execute_script(script);
            }
        };
        services->notifications.emplace(services->channels->channel(page_channel), std::move(hooks));
        for (auto& [name, command] : services->notifications->commands()) {
            backend.router().add_deferred_shell_command(name, command);
        }
    }

    if (auto badge = TaskbarBadge::create()) {
        services->badge.emplace(std::move(*badge));
    } else {
        services->badge_missing = badge.error();
    }
    DesktopServices* shared = services.get();
    backend.router().add_shell_command(
        std::string(detail::set_badge_count_command),
        [lifeline, shared](AppHandle&, const Invoke& invoke) -> Result<Json> {
            auto self = lifeline.lock();
            if (!self || self->desktop_services() != shared) {
                return std::unexpected(std::string("The badge count isn't available any more."));
            }
            if (!shared->badge) return std::unexpected("The badge count isn't available: " + shared->badge_missing);
            WebWindow* window = self->find_window(invoke.window_label);
            if (!window) return std::unexpected(detail::no_window_error(invoke.window_label));
            auto set = set_badge_count_of(*shared->badge, window->window(), invoke.args);
            if (!set) return std::unexpected(set.error());
            return Json(nullptr);
        });
    return services;
}

bool Win32Backend::notifications_serve_pages_now() const {
    return desktop_services_ && desktop_services_->notifications;
}

void DesktopServicesDelete::operator()(DesktopServices* services) const {
    // The tray first: its menu reaches the program, which may use the other services; the
    // notifications before the icons their balloons are on.
    if (services->balloons) services->balloons->use_tray(nullptr);
    services->tray.reset();
    services->notifications.reset();
    services->download_notices.reset();
    services->channels.reset();
    services->balloons.reset();
    services->badge.reset();
    delete services;
}

bool Win32Backend::tray_host_present_now() {
    return desktop_services_ && desktop_services_->tray && desktop_services_->tray->in_tray();
}

Result<void> Win32Backend::create_tray_now(TrayIconConfig config) {
    DesktopServices* services = desktop_services_.get();
    if (!services) return std::unexpected("the application has not started yet");
    // The icon's clicks and the menu's choices reach the program from the loop, after the
    // icon's own handling of the message; the menu's go to whichever menu handler is installed
    // when they happen.
    detail::Lifeline<Win32Backend> lifeline(*this);
    auto on_event = config.on_event;
    TrayIconEventHandler icon_events = [lifeline, on_event](const TrayIconEvent& event) {
        if (!on_event) return;
        (void)lifeline.post([on_event, event](Win32Backend& self) {
            AppHandle app = self.handle();
            on_event(app, event);
        });
    };
    TrayMenuEventHandler menu_events = [lifeline](const MenuEvent& event) {
        (void)lifeline.post([event](Win32Backend& self) { self.menu_chosen(event); });
    };
    if (services->balloons) services->balloons->use_tray(nullptr);
    services->tray.reset();
    auto tray = TrayIcon::create(std::move(config), std::move(icon_events), std::move(menu_events),
                                 context_.config.window_icon_file);
    if (!tray) return std::unexpected(tray.error());
    services->tray = std::move(*tray);
    if (services->balloons) services->balloons->use_tray(services->tray.get());
    return {};
}

void Win32Backend::taskbar_button_created(HWND window) {
    DesktopServices* services = desktop_services_.get();
    if (!services || !services->badge) return;
    if (auto applied = services->badge->button_created(window); !applied) {
        std::fprintf(stderr, "The badge count can't go onto the taskbar button: %s\n", applied.error().c_str());
    }
}

void notify_download_finished(DesktopServices* services, const std::filesystem::path& file,
                              const std::string& window_label) {
    if (services && services->download_notices) services->download_notices->finished(file, window_label);
}

void notify_download_failed(DesktopServices* services, std::string_view name, std::string_view reason) {
    if (services && services->download_notices) services->download_notices->failed(name, reason);
}

void Win32Backend::window_going(HWND window) {
    if (DesktopServices* services = desktop_services_.get(); services && services->badge) services->badge->forget(window);
}

}  // namespace shell::win32
