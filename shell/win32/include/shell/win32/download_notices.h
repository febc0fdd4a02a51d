// The notices about downloads on Windows, as balloons of the program's notification-area icon,
// which the page notifications show theirs on too (BalloonChannels shares the icon between
// them). Internal to shell/win32; main thread only.
//
// A balloon has no buttons: its click brings the window the download came from forward and
// shows the saved file selected in its folder, where the user opens it. The click never opens
// the file itself, so that no click on a notice runs what a page sent.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shell/win32/balloon.h>

namespace shell::win32 {

// Several users of one BalloonHost, each through a channel of its own that is a BalloonHost
// too: each hears only of its own balloons. A balloon of one channel that takes the place of
// another's is a Dismissed for the other at once (the host's own report of that end comes later
// or not to it at all). The host must outlive this.
class BalloonChannels {
public:
    BalloonChannels(BalloonHost& host, std::size_t count);
    ~BalloonChannels();
    BalloonChannels(const BalloonChannels&) = delete;
    BalloonChannels& operator=(const BalloonChannels&) = delete;

    BalloonHost& channel(std::size_t index);

private:
    class Channel;
    struct Open {
        Channel* owner = nullptr;
        bool told = false;  // its owner has heard of its end already
        bool shown = false;  // the host has said it shows
    };
    Result<void> show(Channel& channel, const Balloon& balloon);
    void hide(Channel& channel);
    void on_event(BalloonEvent event);

    BalloonHost& host_;
    std::vector<std::unique_ptr<Channel>> channels_;
    // The balloons shown whose end hasn't come yet, oldest first: the host ends them in order.
    std::deque<Open> open_;
};

class DownloadNotices {
public:
    struct Hooks {
        // Brings the window with this label forward.
        std::function<void(const std::string& window_label)> show_window;
        // Shows the file, selected, in its folder.
        std::function<void(const std::filesystem::path& file)> show_in_folder;
    };
    // The host must outlive the notices, which take its event handler.
    DownloadNotices(BalloonHost& host, Hooks hooks);
    ~DownloadNotices();
    DownloadNotices(const DownloadNotices&) = delete;
    DownloadNotices& operator=(const DownloadNotices&) = delete;

    // The file is saved; the download came from the window with this label. A system without
    // notices shows nothing; the file is saved all the same.
    void finished(const std::filesystem::path& file, const std::string& window_label);
    // It couldn't be downloaded; `reason` ends the sentence.
    void failed(std::string_view name, std::string_view reason);

    static Balloon finished_balloon(const std::filesystem::path& file);
    static Balloon failed_balloon(std::string_view name, std::string_view reason);

private:
    struct Saved {
        std::filesystem::path file;
        std::string window_label;
    };
    void show(const Balloon& balloon, std::optional<Saved> saved);
    void on_event(BalloonEvent event);

    BalloonHost& host_;
    Hooks hooks_;
    // The balloons shown whose end hasn't come, oldest first, with the file of a finished one.
    std::deque<std::optional<Saved>> open_;
};

}  // namespace shell::win32
