// What the desktop shows of downloads: a notification when one is saved, with actions that open
// the file and show it in its folder, and one when a download fails, saying why. Spoken to
// org.freedesktop.Notifications without ever waiting for an answer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <shell/app.h>
#include <shell/gtk/dbus/notifier.h>

namespace shell::gtk::dbus {

class DownloadNotifier {
public:
    // Hands an address (a file: URI here) to the desktop's default program for it.
    using Opener = std::function<void(const std::string& uri)>;
    // Brings the window of this label forward, with the desktop's token for the click (may be
    // empty).
    using WindowShower = std::function<void(const std::string& window_label, const std::string& activation_token)>;

    // Follows the daemon's ActionInvoked and NotificationClosed signals for the notifications
    // it shows itself. Fails when the session bus can't be reached.
    static Result<DownloadNotifier> create(const AppConfig& config, Opener open, WindowShower show_window);
    // The same with the program's notifier, which the pages' notifications may share.
    static Result<DownloadNotifier> create(Notifier notifier, Opener open, WindowShower show_window);

    DownloadNotifier(DownloadNotifier&&) noexcept = default;
    DownloadNotifier& operator=(DownloadNotifier&&) noexcept = default;
    ~DownloadNotifier() = default;

    // "Download finished", naming the file and its folder, with the actions "Open" and "Show in
    // Folder": the desktop's file manager shows the file (org.freedesktop.FileManager1.ShowItems),
    // or, without one, the opener opens the folder. "Open" opens the file with the desktop's
    // default program for it, unless that would run what came with it (download_runs_code, an
    // executable file, a content type of programs): such a file is shown in its folder instead.
    // A click on the notification itself brings the window the download came from forward.
    void finished(const std::filesystem::path& file, const std::string& window_label) const;
    // "Download failed", naming the download and the reason.
    void failed(std::string_view name, std::string_view reason) const;

    struct State;

private:
    explicit DownloadNotifier(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace shell::gtk::dbus
