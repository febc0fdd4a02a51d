/*
 * Lets several users share one balloon host and ties the end of a balloon to whoever showed it.
 * BalloonChannels and DownloadNotices both keep a queue, open_, oldest balloon first: showing
 * appends an entry and a reported end takes the front one, so both rely on the host reporting ends
 * in the order the balloons were shown. A DownloadNotices can sit on a channel, since a channel is
 * itself a BalloonHost. Both install a handler that captures this and clear it on destruction, so
 * the host must outlive them.
 */
#include <shell/win32/download_notices.h>

#include <algorithm>
#include <utility>

#include <shell/os/wide_text.h>

namespace shell::win32 {

class BalloonChannels::Channel final : public BalloonHost {
public:
    explicit Channel(BalloonChannels& owner) : owner_(owner) {}
    Result<void> show_balloon(const Balloon& balloon) override { return owner_.show(*this, balloon); }
    void hide_balloon() override { owner_.hide(*this); }
    void on_balloon_event(std::function<void(BalloonEvent event)> handler) override { handler_ = std::move(handler); }
    void tell(BalloonEvent event) {
        // The handler may replace itself while it runs.
        if (auto handler = handler_) handler(event);
    }

private:
    BalloonChannels& owner_;
    std::function<void(BalloonEvent)> handler_;
};

BalloonChannels::BalloonChannels(BalloonHost& host, std::size_t count) : host_(host) {
    for (std::size_t i = 0; i < count; ++i) channels_.push_back(std::make_unique<Channel>(*this));
    host_.on_balloon_event([this](BalloonEvent event) { on_event(event); });
}

BalloonChannels::~BalloonChannels() { host_.on_balloon_event(nullptr); }

BalloonHost& BalloonChannels::channel(std::size_t index) { return *channels_.at(index); }

Result<void> BalloonChannels::show(Channel& channel, const Balloon& balloon) {
    // The balloon shown now, if another channel's, ends for that channel with this one.
    Channel* replaced = nullptr;
    // An owner hears of one end per balloon. If A's balloon is open and B shows one, A's entry is
    // marked told, A gets Dismissed below, and the host's own report of that end is dropped in
    // on_event. A channel that replaces its own balloon isn't marked: the host's report tells it.
    if (!open_.empty() && !open_.back().told && open_.back().owner != &channel) {
        open_.back().told = true;
        replaced = open_.back().owner;
    }
    // Queued before the host call, so that events reported while that call runs find the entry.
    open_.push_back({&channel, false, false});
    auto shown = host_.show_balloon(balloon);
    if (!shown) {
        // Nothing new is shown: the entry goes, from wherever the host's reports left it.
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
            if (it->owner == &channel && !it->told) {
                // erase takes a forward iterator, and it.base() points one past the element, hence
                // the step.
                open_.erase(std::next(it).base());
                break;
            }
        }
    }
    if (replaced) replaced->tell(BalloonEvent::Dismissed);
    return shown;
}

void BalloonChannels::hide(Channel& channel) {
    // A channel can hide only the newest balloon, and only its own; the entry stays until the host
    // reports the end.
    if (!open_.empty() && open_.back().owner == &channel && !open_.back().told) host_.hide_balloon();
}

void BalloonChannels::on_event(BalloonEvent event) {
    if (event == BalloonEvent::Shown) {
        // The host says so of each balloon in turn, maybe after a later one was asked for.
        for (Open& open : open_) {
            if (open.shown) continue;
            open.shown = true;
            if (!open.told) open.owner->tell(event);
            break;
        }
        return;
    }
    if (open_.empty()) return;
    // Copied and popped before tell, since the handler may show another balloon and so change
    // open_.
    const Open ended = open_.front();
    open_.pop_front();
    if (!ended.told) ended.owner->tell(event);
}

DownloadNotices::DownloadNotices(BalloonHost& host, Hooks hooks) : host_(host), hooks_(std::move(hooks)) {
    host_.on_balloon_event([this](BalloonEvent event) { on_event(event); });
}

DownloadNotices::~DownloadNotices() { host_.on_balloon_event(nullptr); }

Balloon DownloadNotices::finished_balloon(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    Balloon balloon;
    balloon.title = "Download finished";
    // A file a.pdf in C:\Data\Downloads gives "a.pdf — saved in Downloads". For D:\a.pdf the
    // folder has no last name, so its whole path, D:\, is given.
    balloon.body = detail::from_wide(file.filename().native()) + " \u2014 saved in " +
                   detail::from_wide(folder.filename().empty() ? folder.native() : folder.filename().native());
    return balloon;
}

Balloon DownloadNotices::failed_balloon(std::string_view name, std::string_view reason) {
    Balloon balloon;
    balloon.title = "Download failed";
    balloon.body = std::string(name) + " couldn't be downloaded";
    if (!reason.empty()) balloon.body += ": " + std::string(reason);
    if (balloon.body.back() != '.' && balloon.body.back() != '!' && balloon.body.back() != '?') balloon.body += '.';
    return balloon;
}

void DownloadNotices::finished(const std::filesystem::path& file, const std::string& window_label) {
    show(finished_balloon(file), Saved{file, window_label});
}

void DownloadNotices::failed(std::string_view name, std::string_view reason) {
    show(failed_balloon(name, reason), std::nullopt);
}

void DownloadNotices::show(const Balloon& balloon, std::optional<Saved> saved) {
    // A failure notice queues an empty entry, so that its end takes that one and not a saved
    // file's.
    open_.push_back(std::move(saved));
    // The host may report the end of the balloon shown before during this call.
    if (!host_.show_balloon(balloon)) open_.pop_back();
}

void DownloadNotices::on_event(BalloonEvent event) {
    if (event == BalloonEvent::Shown || open_.empty()) return;
    std::optional<Saved> ended = std::move(open_.front());
    open_.pop_front();
    if (event != BalloonEvent::Clicked || !ended) return;
    if (hooks_.show_window) hooks_.show_window(ended->window_label);
    if (hooks_.show_in_folder) hooks_.show_in_folder(ended->file);
}

}  // namespace shell::win32
