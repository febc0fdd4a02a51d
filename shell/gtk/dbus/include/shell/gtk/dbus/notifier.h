// The program's side of the desktop's notification daemon (org.freedesktop.Notifications, the
// freedesktop notifications protocol), shared by the pages' notifications and the
// download notices. Nothing here waits: every call to the daemon answers through a callback on
// the thread that runs the main loop, when the daemon has answered or the time limit has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <shell/app.h>

namespace shell::gtk::dbus {

// One notification as the program asks for it. Texts are made valid UTF-8 on the way out.
struct DesktopNotification {
    std::string summary = {};
    std::string body = {};  // plain text; escaped for a daemon that reads markup in bodies
    std::string icon = {};  // an icon theme name; "" for the program's own (see set_identity)
    // Key and label of each action; "default" is a click on the notification itself.
    std::vector<std::pair<std::string, std::string>> actions = {};
    std::string category = {};  // the "category" hint, when not empty
    bool suppress_sound = false;
    bool persistent = false;    // stays until the user closes it, not until the daemon decides
    std::uint32_t replaces = 0;  // the daemon's id of a notification that this one takes the place of
};

// Sends notifications with the product name as the application name and the identifier as the
// "desktop-entry" hint, and tells its listeners what becomes of the ones it sent. One notifier
// serves the whole program: a copy is the same notifier, which lives as long as a copy does.
//
// What the daemon can do (GetCapabilities, for "body-markup") is asked with the first
// notification and kept; one query is out at a time. A query that fails counts as a daemon that
// reads plain text and is not asked again for a minute; one that isn't answered in time fails
// the notifications that waited for it, and is not asked again for a minute either. A daemon
// that comes or goes is asked afresh.
class Notifier {
public:
    static constexpr std::chrono::milliseconds default_call_timeout{10'000};

    // The daemon's signals about the notifications this notifier sent (others' are passed
    // over), and the daemon leaving the bus, which takes them all with it. Every listener hears
    // of all of them; each looks for its own.
    struct Events {
        // An action of the notification: its key, and the activation token that the daemon
        // sent just before it ("" without one).
        std::function<void(std::uint32_t id, const std::string& action, const std::string& activation_token)> action;
        std::function<void(std::uint32_t id)> closed;
        std::function<void()> daemon_gone;
    };

    struct State;

    // A listener's place; it stops listening when this is destroyed.
    class Listening {
    public:
        Listening() = default;
        Listening(Listening&& other) noexcept : notifier_(std::move(other.notifier_)), id_(other.id_) {}
        Listening& operator=(Listening&& other) noexcept;
        ~Listening();

    private:
        friend class Notifier;
        std::weak_ptr<State> notifier_;
        std::uint64_t id_ = 0;
    };

    // Fails when the session bus can't be reached; a daemon that is missing is not a failure.
    static Result<Notifier> create(const AppConfig& config,
                                   std::chrono::milliseconds call_timeout = default_call_timeout);

    // Call the listener's functions until the result is destroyed, on the main loop's thread.
    [[nodiscard]] Listening listen(Events events) const;

    // `done` gets the daemon's id of the notification, or the reason it wasn't shown (for a
    // daemon that didn't answer: "the desktop's notification service didn't answer in time").
    // Once the notifier is gone, calls still out end with a failure.
    void notify(DesktopNotification notification, std::function<void(Result<std::uint32_t>)> done) const;
    // Closes a notification; one that the daemon has let go already is gone either way.
    void close(std::uint32_t id) const;

    // Who the program is to the desktop, for the notifications sent after this: the desktop id
    // of the entry that starts it (the "desktop-entry" hint is that id without ".desktop"), and
    // its own icon, an icon theme name or a file:// address. Until then: the identifier, as both.
    void set_identity(const std::string& desktop_id, const std::string& icon) const;

private:
    explicit Notifier(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace shell::gtk::dbus
