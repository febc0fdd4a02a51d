// The notification service of every backend, written once: the sixteen notification:* commands,
// their arguments, the ids pages give and get, which notification takes the place of which, the
// list of those shown per origin, the answers about permission and the scripts for the pages.
// What the desktop does with a notification (a D-Bus daemon on Linux, a balloon of a
// notification-area icon on Windows) is a NotificationDisplay; what becomes of a notification
// there comes back through the service's clicked(), closed() and closed_all().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <shell/app.h>
#include <shell/detail/ipc.h>

namespace shell::detail {

// A command that a service answers, under its full name ("notification:notify"), answering when
// its peer has.
using NamedDeferredCommand = std::pair<std::string, DeferredShellCommand>;

// What a desktop shows of a notification's texts, in characters (Unicode code points): a longer
// title or body is cut on a character boundary, its last character an ellipsis. A page's texts
// can be of any length, and every one would otherwise be kept, and sent to the desktop, whole.
inline constexpr std::size_t max_title_characters = 256;
inline constexpr std::size_t max_body_characters = 4096;
// How many notifications of one window the desktop shows at a time: a new one past that closes
// the window's oldest (its page hears the close), so that a page's flood neither fills the
// desktop nor grows the program.
inline constexpr std::size_t max_open_per_window = 20;

// The text cut to at most `max_characters` characters as described above; unchanged when it is
// no longer.
std::string cut_to_characters(std::string_view text, std::size_t max_characters);

// What a page asks for in a notification. Other keys of the options are ignored.
struct NotificationOptions {
    std::string title;  // required; cut to max_title_characters
    std::string body = {};  // cut to max_body_characters
    std::string icon = {};  // as the page gave it; the display decides whether it can use it
    std::string tag = {};
    std::optional<std::int64_t> id = {};  // the page's own id (32-bit), else the service picks one
    bool silent = false;
    bool require_interaction = false;  // stays until the user acts on it
};

// The service's name of one notification that it hands a display: unique within the service for
// as long as it lives, unlike the ids of pages, which two origins may share.
using NotificationKey = std::uint64_t;

// How the desktop shows notifications. Called on the main thread, never under the service's lock,
// so a display may answer and report from within its calls.
class NotificationDisplay {
public:
    virtual ~NotificationDisplay() = default;

    // Shows the notification. `replaces` is one that the service shows now and that this one takes
    // the place of (the same id or tag from the same origin): a display that can update it in
    // place does so; the service lets go of it once `done` succeeds, and tells its page nothing.
    // `done` is called once, at once or later (the desktop may answer asynchronously; nothing may
    // wait for it on the main thread), with the reason when the notification could not be shown;
    // the service puts "Couldn't show the notification: " before it.
    virtual void show(NotificationKey key, const NotificationOptions& options, std::optional<NotificationKey> replaces,
                      std::function<void(Result<void>)> done) = 0;
    // Takes a notification away that it showed; the service has let go of it already, so what the
    // desktop says of it afterwards is not reported.
    virtual void close(NotificationKey key) = 0;
};

// What the desktop reports about a shown notification, for the window whose page showed it. The
// backend hands it to that window's page with notification_event_script(); on a click it brings
// the window forward first.
//
// A notification belongs to the document that made it: its origin, and the page script's token of
// that document (the `document` argument of the commands that show). The event reaches that
// document alone, and only while the window shows it; a click otherwise only brings the window
// forward. A backend that can tell the origin of the document its window shows without asking
// the page's own scripts checks it before it runs the event script; the script itself does
// nothing in any other document.
struct NotificationEvent {
    enum class Kind { Click, Close };
    Kind kind = Kind::Click;
    std::string window_label;
    std::int64_t id = 0;  // the page's id of the notification
    // Click: the desktop's token for raising the window, when it sent one ("" otherwise).
    std::string activation_token = {};
    std::string origin = {};    // of the document that made it
    std::string document = {};  // that document's token ("" when the caller gave none)
};
using NotificationEventHandler = std::function<void(const NotificationEvent& event)>;

// The sixteen commands (one JSON object of arguments each) and their answers:
//   notification:notify   {options: Options, document?}   -> id (integer)
//   notification:show     {options: Options, document?}   -> id; the same as notify
//   notification:batch    {notifications: [Options, ...], document?}
//                                                         -> [id, ...]; one after the other,
//                                                            stopping at the first failure, which
//                                                            the command fails with
//   notification:cancel   {notifications: [id, ...]}      -> null; closes those notifications
//   notification:remove_active {notifications: [id or {id}, ...]} -> null; the same as cancel
//   notification:get_active  {}                           -> [{id, title, body, tag?, icon?}]:
//                            the notifications shown for the calling page's origin that the
//                            desktop has not closed yet, oldest first
//   notification:get_pending {}                           -> [] (nothing is scheduled here)
//   notification:is_permission_granted {}                 -> true
//   notification:permission_state, request_permission {} -> "granted"
//   notification:check_permissions {}                     -> {display: "granted"}
//   notification:list_channels {}                         -> [] (desktops have no channels)
//   notification:create_channel, delete_channel, register_action_types,
//   notification:register_listener  (any arguments)       -> null: nothing to set up; clicks
//                            and closes reach the page through NotificationEvent
// Options: {title: string (required), body?: string, icon?: string, tag?: string,
//           id?: integer (32-bit), silent?: bool, requireInteraction?: bool}; null counts as
//           absent. A notification with the id, or the tag, of one still shown for the same origin
//           takes its place. Without an id the service picks one that no notification shown has.
// document: the calling document's token, a text of at most 128 characters (the page script gives
// a random one per document), that its events carry (NotificationEvent).
// Ids in cancel and remove_active that aren't shown (any more) are passed over. Arguments that
// don't decode fail with invalid_argument_message's text and show nothing.
// Once a window has max_open_per_window notifications shown, each new one (not one that takes
// another's place) closes the window's oldest, as the desktop's close would.
//
// A notification is listed from the moment the display has shown it until the desktop closes it
// or the page cancels it. Commands that show answer when the display does; the rest at once.
// The service is a handle on state that its commands and displays hold weakly: once it is
// destroyed, the commands fail with "Notifications aren't available any more."
class NotificationService {
public:
    struct State;

    static NotificationService create(std::shared_ptr<NotificationDisplay> display,
                                      NotificationEventHandler on_event = {});

    NotificationService(NotificationService&&) noexcept = default;
    NotificationService& operator=(NotificationService&&) noexcept = default;
    ~NotificationService() = default;

    // The sixteen commands, sorted by name.
    std::vector<NamedDeferredCommand> commands() const;

    // What the desktop reports, by the display's key; keys the service has let go of are passed
    // over. A click leaves the notification listed; a close takes it off.
    void clicked(NotificationKey key, const std::string& activation_token = {}) const;
    void closed(NotificationKey key) const;
    // The desktop took every notification away (its notification service went away).
    void closed_all() const;

    // The same reports through a handle that does not keep the service alive, for a display (which
    // the service owns) and its callbacks.
    class Reports {
    public:
        Reports() = default;
        void clicked(NotificationKey key, const std::string& activation_token = {}) const;
        void closed(NotificationKey key) const;
        void closed_all() const;

    private:
        friend class NotificationService;
        std::weak_ptr<State> state_;
    };
    Reports reports() const;

private:
    explicit NotificationService(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The page script of the notification service: gives the page the standard web Notification
// interface (constructor, permission, requestPermission, close, the click/show/close/error
// events) over window.__SHELL__.invoke. Inject it at document start into the top frame of every
// page of a window whose pages may notify, after the script that defines window.__SHELL__.
std::string_view notification_page_script();

// A script that delivers the event to the document that showed the notification; evaluate it in
// the main frame of the event's window. It does nothing in any other document, and nothing that
// the page's scripts can replace (prototypes, globals) carries it.
std::string notification_event_script(const NotificationEvent& event);

}  // namespace shell::detail
