// The application shell: what the program asks of the platform. No toolkit type appears here.
// Three backends implement shell::detail::Backend on top of shell::detail::BackendBase, the part
// every backend shares (shell/backend, which only backends and tests see): GTK and WebKitGTK on
// Linux (shell/gtk), Win32 and WebView2 on Windows (shell/win32), and the recording one of the
// tests (shell/testing).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <shell/assets.h>
#include <shell/permissions.h>
#include <shell/result.h>
#include <shell/state.h>
#include <shell/url.h>

namespace shell {

// Objects keep the order of their keys: answers reach pages exactly as a command builds them.
using Json = nlohmann::ordered_json;

class AppHandle;
class WeakAppHandle;

namespace detail {
class Backend;
// The backend behind a handle, for the shell's own code (backends, their test access).
const std::shared_ptr<Backend>& backend_of(const AppHandle& app);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Configuration handed to the shell when it is built.

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, straight (non-premultiplied) alpha
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;                       // application id and configuration folder name
    std::string package_name;
    bool global_object = true;                    // window.__SHELL__ for the pages of every window
    std::vector<std::string> deep_link_schemes;   // desktop schemes of the deep-link service
    std::optional<Image> default_window_icon;
    // The icon file (.ico) that default_window_icon is the first picture of: the larger
    // pictures that a desktop asks for (a tray on a large or HiDPI panel) are made from it.
    std::vector<std::uint8_t> window_icon_file;
};

struct Context {
    AppConfig config;
    Assets assets;
    Permissions permissions;
};

// ---------------------------------------------------------------------------------------------
// Windows. A Window is a handle by label; every request goes to the main thread, in order.

// A page's request for something the user has to agree to.
struct PermissionRequest {
    enum class Kind {
        Microphone,
        Camera,
        CameraAndMicrophone,
        Screen,       // sharing the screen (or a window of it)
        Clipboard,    // reading what was copied elsewhere
        Location,
        PointerLock,
        DeviceInfo,   // the names of the cameras and microphones
        MediaKeys,    // a system for protected media
        Other,
    };
    Kind kind = Kind::Other;
    // The address of the document that asks: the top-level page, as its load committed it (not
    // an address it is leaving for), whose permissions policy decides whether a frame may ask
    // at all, so that a frame it lets ask asks as the page; or, for what needs the user's act in
    // the document that asks (the clipboard), the origin of the frame the user acted in.
    url::Url page;
};

enum class PermissionAnswer {
    Refuse,   // refused without a question
    AskUser,  // the window asks the user, who answers once for the page's origin and this run
};

// A colour of the window's own (not of a page), each channel 0 to 255.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// What the window shows where no page has painted yet: from its first show until its first page
// paints, and under a page that takes over from another. One colour for a light and one for a
// dark appearance, chosen as the desktop asks for pages (their prefers-color-scheme).
struct WindowBackground {
    Rgb light;
    Rgb dark;
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // a built-in page ("index.html") or an absolute URL
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    // Without one, the toolkit's window colour and the web engine's white (on Linux; not yet on
    // Windows, where the web engine's own white stays).
    std::optional<WindowBackground> background;
    std::vector<std::string> initialization_scripts;  // run in the top frame of every document only
    // Called before every top-level navigation of the web view; false cancels it.
    std::function<bool(const url::Url& target)> on_navigation;
    // Called for every request of a page to open a window; the shell never shows the window.
    // On Linux (not yet on Windows): the hook's navigate() of this window to exactly the
    // requested address is the page's own navigation (the request carries the page's Referer; a
    // download leaves the page as it is). On both: a request without an address (or for
    // about:blank) at the user's gesture gets the page a window that never shows, for which the
    // hook is called with the first address the page sends it to; it ends then, when the page
    // closes it, or after a while.
    std::function<void(const url::Url& target)> on_new_window;
    // Called for every permission request of a page; without it every request is refused.
    std::function<PermissionAnswer(const PermissionRequest& request)> on_permission_request;
    // Called when a load of the top-level page fails because its server can't be reached; not for
    // a load that was cancelled, refused by the navigation hook or turned into a download. The web
    // view shows no error page then. A load of navigate() with a response limit (a hand-over) is
    // reported whenever it ends before a page of it began to arrive: no response within the limit,
    // or a refused redirect, an answer without content, an attachment (not saved), a load
    // stopped; a load of the shell's own that takes its place meanwhile carries the hand-over on.
    std::function<void(const url::Url& target)> on_load_failed;
    // Called when the page can't be kept: its web process ended (a crash, the memory limit)
    // again soon after the shell had loaded the page once more. The web view shows nothing until
    // the hook loads a page; `address` is the page that was lost, when it had one.
    std::function<void(const std::optional<url::Url>& address)> on_page_lost;
    // Asked, without acting, about a page's navigation that the web view can't yet tell apart
    // from a frame's (a script's change of location, a redirect, a form a script submits): true
    // when on_navigation must decide it as soon as it is asked for, as the page's own. Every
    // other such navigation is put to on_navigation when its response shows it is the page's.
    std::function<bool(const url::Url& target)> decide_at_once;
    // Asked, without acting, whether on_navigation would let this address load (a step of a load
    // made ahead, Window::load_ahead): the load ahead goes on through the steps it allows and ends
    // at the first one it doesn't, which is left to the hand-over, where on_navigation decides
    // and acts. Without it a load ahead ends at any step but its own address.
    std::function<bool(const url::Url& target)> would_allow;
};

class Window {
public:
    const std::string& label() const { return label_; }

    Result<void> show() const;
    Result<void> hide() const;
    Result<void> unminimize() const;
    // Iconifies the window: it leaves the screen and stays in the desktop's task list.
    Result<void> minimize() const;
    Result<void> set_focus() const;
    Result<void> navigate(const url::Url& target) const;
    // As navigate(), as a hand-over: when the page has not begun to arrive within the limit, its
    // load is stopped and reported to the window's on_load_failed hook, as is a load that ends
    // before its page arrived. The limit waits while the server's question (HTTP authentication)
    // is open for the user, and starts again for a web address that navigate() loads meanwhile.
    Result<void> navigate(const url::Url& target, std::chrono::milliseconds response_limit) const;
    // The web view's current address. Waits for the main thread when called from another one.
    Result<url::Url> url() const;
    // Begins the load of a web address ahead of a hand-over to it (navigate() with a response
    // limit) while the window shows a built-in page: the page is asked for now and loads out of
    // sight, out of the focus chain, speaking for no window (its commands are refused, its
    // permission requests and script dialogs answered no, nothing of it shown), each step put to
    // the window's would_allow. The hand-over to the same address then shows what has arrived of
    // it; a load of any other address in the window ends it, as end_load_ahead() does. Where the
    // window has no view to load it in (GTK: after its first hand-over) the way to the address's
    // origin is readied instead (AppHandle::preconnect); on Windows it does nothing. Only http
    // and https addresses are taken.
    Result<void> load_ahead(const url::Url& target) const;
    // Ends the load ahead, if any, and everything it left: no page, no history entry and no
    // request of it after this.
    Result<void> end_load_ahead() const;

private:
    friend class AppHandle;
    Window(std::shared_ptr<detail::Backend> backend, std::string label)
        : backend_(std::move(backend)), label_(std::move(label)) {}
    std::shared_ptr<detail::Backend> backend_;
    std::string label_;
};

// ---------------------------------------------------------------------------------------------
// Menus and tray icon.

struct MenuItem {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

struct Menu {
    std::vector<MenuItem> items;
};

struct MenuEvent {
    std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
};

struct TrayIconConfig {
    std::string id;
    std::string tooltip;
    std::optional<Image> icon;
    Menu menu;
    bool menu_on_left_click = true;
    std::function<void(AppHandle& app, const TrayIconEvent& event)> on_event;
};

using MenuHandler = std::function<void(AppHandle& app, const MenuEvent& event)>;

// ---------------------------------------------------------------------------------------------
// Run loop events.

class RunEvent {
public:
    // QuitRequested: the desktop (the application's quit action) or the user (Ctrl+Q) asks the
    // application to end; the program decides, by exit() or by doing nothing.
    enum class Kind { Ready, CloseRequested, ExitRequested, Exit, QuitRequested };

    RunEvent(Kind kind, std::string window_label = {}, int exit_code = 0,
             std::shared_ptr<bool> close_prevented = nullptr)
        : kind_(kind), window_label_(std::move(window_label)), exit_code_(exit_code),
          close_prevented_(std::move(close_prevented)) {}

    Kind kind() const { return kind_; }
    const std::string& window_label() const { return window_label_; }  // CloseRequested only
    int exit_code() const { return exit_code_; }                         // ExitRequested, Exit
    // Cancels a close request; nothing for other events.
    void prevent_close() const {
        if (close_prevented_) *close_prevented_ = true;
    }

private:
    Kind kind_;
    std::string window_label_;
    int exit_code_;
    std::shared_ptr<bool> close_prevented_;
};

using RunEventHandler = std::function<void(AppHandle& app, const RunEvent& event)>;

// ---------------------------------------------------------------------------------------------
// Commands of pages.

struct Invoke {
    std::string command;
    Json args;                 // always an object
    std::string window_label;  // the calling window
    std::string origin;        // serialised origin of the calling frame
};

// A command answers a JSON value or fails with one text that the page receives unchanged.
using CommandHandler = std::function<Result<Json>(AppHandle& app, const Invoke& invoke)>;

// How a command that answers later gives its answer: called once, from any thread. A responder
// dropped unanswered answers that the command ended without an answer, so a page never waits
// for nothing.
using CommandResponder = std::function<void(Result<Json> answer)>;
// A command of the program's that waits for something (an answer from the network) before it
// answers: it answers through `respond`, and never waits on the calling thread, which is the
// main thread.
using DeferredCommandHandler = std::function<void(AppHandle& app, const Invoke& invoke, CommandResponder respond)>;

// The shell's own message for arguments that a command cannot decode.
std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view reason);

// ---------------------------------------------------------------------------------------------
// Services, registered on the builder in order.

// The aspects of a window that the window-state service keeps. Their values never change: a
// program may have stored them.
enum class WindowStateFlag : std::uint32_t {
    Size = 1,
    Position = 2,
    Maximized = 4,
    Visible = 8,
    Decorations = 16,
    Fullscreen = 32,
};

class WindowStateFlags {
public:
    constexpr WindowStateFlags() = default;
    constexpr WindowStateFlags(WindowStateFlag flag) : bits_(static_cast<std::uint32_t>(flag)) {}
    static constexpr WindowStateFlags all() { return from_bits(all_bits); }
    // Bits that name no aspect are dropped.
    static constexpr WindowStateFlags from_bits(std::uint32_t bits) {
        WindowStateFlags flags;
        flags.bits_ = bits & all_bits;
        return flags;
    }

    constexpr std::uint32_t bits() const { return bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool has(WindowStateFlag flag) const { return (bits_ & static_cast<std::uint32_t>(flag)) != 0; }

    friend constexpr WindowStateFlags operator|(WindowStateFlags a, WindowStateFlags b) {
        return from_bits(a.bits_ | b.bits_);
    }
    friend constexpr WindowStateFlags operator&(WindowStateFlags a, WindowStateFlags b) {
        return from_bits(a.bits_ & b.bits_);
    }
    friend constexpr bool operator==(WindowStateFlags, WindowStateFlags) = default;

private:
    static constexpr std::uint32_t all_bits = 63;
    std::uint32_t bits_ = 0;
};

constexpr WindowStateFlags operator|(WindowStateFlag a, WindowStateFlag b) {
    return WindowStateFlags(a) | WindowStateFlags(b);
}

namespace services {

// One running process per user: a second start hands over its command line and ends.
struct SingleInstance {
    // Called in the running process with a second start's arguments and folder, after the
    // deep-link service has seen them.
    std::function<void(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>
        on_second_instance;
};
// Links of the configured schemes: the desktop's handler registration, the links of this start,
// and those of later starts.
struct DeepLink {};
// Notifications that pages show (their Notification objects), on the desktop.
struct Notification {
    // Called on a click on a notification that a page of the window showed, before the page
    // hears of it (its Notification's click event).
    std::function<void(AppHandle& app, const std::string& window_label)> on_click;
};
// Addresses handed to the desktop's default handler (AppHandle::open_url).
struct Opener {};
// Windows come back with the size, place and states they had.
struct WindowState {
    WindowStateFlags flags = WindowStateFlags::all();
};

}  // namespace services

using Service = std::variant<services::SingleInstance, services::DeepLink, services::Notification,
                             services::Opener, services::WindowState>;

// ---------------------------------------------------------------------------------------------
// The application handle: cheap to copy, usable from any thread.

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<detail::Backend> backend) : backend_(std::move(backend)) {}

    const AppConfig& config() const;

    // Shared state, one value per type.
    StateRegistry& state_registry() const;
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return state_registry().manage<T>(std::move(value));
    }
    template <class T>
    T& state() const {
        return state_registry().get<T>();
    }
    template <class T>
    T* try_state() const {
        return state_registry().try_get<T>();
    }

    // Windows.
    Result<Window> create_window(const WindowConfig& config) const;
    std::optional<Window> get_window(std::string_view label) const;
    // The address of a built-in page, e.g. builtin_url("index.html?choose=1").
    Result<url::Url> builtin_url(std::string_view reference) const;

    // Menus and tray.
    void set_menu_handler(MenuHandler handler) const;
    Result<void> create_tray(TrayIconConfig config) const;
    // Whether the desktop has a tray host that shows tray icons now. It changes as hosts come and
    // go; without one a hidden window could only come back through another start.
    bool has_tray_host() const;

    // Opener service: hands an address to the desktop's default handler. Called from a window's
    // navigation or new-window hook, it does so only when a click or key of the user in the page
    // started that load, once per such gesture; otherwise it fails. Fails without the service.
    Result<void> open_url(std::string_view address) const;

    // Deep-link service; the first two fail without it.
    Result<void> register_deep_link_schemes() const;
    Result<std::vector<url::Url>> start_links() const;
    void on_open_url(std::function<void(AppHandle& app, const std::vector<url::Url>& links)> handler) const;

    // One HTTP probe: GET to the address, without following a redirect, the whole exchange
    // limited to `limit`. `done` is called on the main thread with the final response's status
    // code, or a description of why there is none (a time-out, a connection or TLS failure), and
    // only while the application lives: its end cancels the probes still out.
    void probe_http_status(const url::Url& address, std::chrono::milliseconds limit,
                           std::function<void(AppHandle& app, Result<int> status)> done) const;

    // Readies the way to a server ahead of a window's load of it: the web engine opens a
    // connection to the address's origin (its name looked up) as soon as it can, which the
    // windows' first requests there then take instead of a connection of their own; on GTK at
    // once, or with the first window when there is none yet. The last address given counts.
    // Only http and https addresses are taken. A hint: nothing fails when the engine can't
    // follow it, and the loads are the same, only sooner.
    void preconnect(const url::Url& address) const;

    // Runs the function on the main thread, after the requests made before it.
    void run_on_main_thread(std::function<void()> function) const;

    // Ends the run loop with this exit code.
    void exit(int code) const;

    // A handle that does not keep the application alive, for what the application itself keeps
    // (a window's hooks, which the window owns).
    WeakAppHandle weak() const;

private:
    friend const std::shared_ptr<detail::Backend>& detail::backend_of(const AppHandle& app);
    std::shared_ptr<detail::Backend> backend_;
};

class WeakAppHandle {
public:
    WeakAppHandle() = default;
    // The handle while the application lives; nothing once it has gone.
    std::optional<AppHandle> lock() const;

private:
    friend class AppHandle;
    explicit WeakAppHandle(std::weak_ptr<detail::Backend> backend) : backend_(std::move(backend)) {}
    std::weak_ptr<detail::Backend> backend_;
};

using SetupHook = std::function<Result<void>(AppHandle& app)>;

// ---------------------------------------------------------------------------------------------
// Builder and application.

class App {
public:
    // Runs the event loop; returns the exit code.
    int run(RunEventHandler handler);
    AppHandle handle() const { return AppHandle(backend_); }

private:
    friend class Builder;
    explicit App(std::shared_ptr<detail::Backend> backend) : backend_(std::move(backend)) {}
    std::shared_ptr<detail::Backend> backend_;
};

struct BuildOptions {
    std::vector<Service> services;
    CommandHandler command_handler;
    // The program's commands that answer later, by name; the others go to command_handler.
    std::vector<std::pair<std::string, DeferredCommandHandler>> deferred_commands;
    SetupHook setup;
};

// Makes the platform backend that the shell runs on. Each backend's library exports its own
// (shell::gtk::make_backend, shell::testing::make_backend); the program's entry hands the one
// its build chose to Builder::build.
using BackendFactory = Result<std::shared_ptr<detail::Backend>> (*)(BuildOptions options, Context context);

class Builder {
public:
    static Builder with_defaults() { return Builder(); }
    Builder& service(Service service) {
        options_.services.push_back(std::move(service));
        return *this;
    }
    Builder& command_handler(CommandHandler handler) {
        options_.command_handler = std::move(handler);
        return *this;
    }
    // A command of the program's, by its name, that answers later.
    Builder& deferred_command(std::string name, DeferredCommandHandler command) {
        options_.deferred_commands.emplace_back(std::move(name), std::move(command));
        return *this;
    }
    Builder& setup(SetupHook hook) {
        options_.setup = std::move(hook);
        return *this;
    }
    // Builds the shell on the backend that `make_backend` makes.
    Result<App> build(Context context, BackendFactory make_backend);

private:
    BuildOptions options_;
};

}  // namespace shell
