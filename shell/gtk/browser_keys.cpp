// The browser keys of a window, its mouse's back and forward buttons and Ctrl+wheel zoom.
//
// A key goes to the page first, every shortcut of the window's with it: a page that handles one
// itself (preventDefault on its keydown, as a web terminal does with Ctrl+W, Ctrl+Q and
// Alt+Left) keeps it, and the window acts only on keys the page left alone. The web view hands
// every key press to its web process and, when the page did not handle it (no preventDefault, no
// editing command), sends it through the toolkit once more; the keys are matched on that second
// pass, after the web view's own handling. Alt+Left and Alt+Right never come back that way (the
// web view counts every arrow key as handled, it scrolls with them): a script of the shell's own
// reports when the page left one alone (page_keys_script.js), and the window goes back or
// forward then. One key is the window's before the page's: F11 while the window is full screen,
// so that no page can keep the user in a window without its title bar. While the page's web
// process doesn't answer (and isn't waiting for the user's answer to a question of its own),
// the page can't take a key, and the window's keys act at once. While the focus is outside the
// web view (in the find bar) the window matches the keys itself.
//
// Ctrl+Q leaves the page as closing a browser tab does: the page's leave-page question comes
// first (its beforeunload handler), and the program is asked to quit only once the page agrees.
//
// Keys are matched on the physical key, as the toolkit's accelerators are: a layout whose key
// gives no Latin character (Cyrillic, Greek, ...) still reloads with Ctrl and the key that
// carries R on a US keyboard. Every navigation a key causes (reload, back, forward) is one of the
// web view's own and passes the navigation policy like any other.
#include <array>
#include <utility>

#include "gtk_backend.h"
#include "page_scripts.h"

namespace shell::gtk {

namespace {

constexpr auto ctrl = GDK_CONTROL_MASK;
constexpr auto shift = GDK_SHIFT_MASK;
constexpr auto alt = GDK_MOD1_MASK;
// The modifiers that tell keys apart; Caps Lock, Num Lock and the layout's group do not.
constexpr auto modifier_mask = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                                            GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);

struct KeyBinding {
    guint keyval;
    unsigned modifiers;
    BrowserAction action;
    bool any_shift = false;  // the key's character may need Shift on some layouts ("+")
};

constexpr KeyBinding bindings[] = {
    {GDK_KEY_r, ctrl, BrowserAction::Reload},
    {GDK_KEY_F5, 0, BrowserAction::Reload},
    {GDK_KEY_Reload, 0, BrowserAction::Reload},
    {GDK_KEY_r, ctrl | shift, BrowserAction::ReloadBypassingCache},
    {GDK_KEY_F5, shift, BrowserAction::ReloadBypassingCache},
    {GDK_KEY_F5, ctrl, BrowserAction::ReloadBypassingCache},
    {GDK_KEY_Left, alt, BrowserAction::Back},
    {GDK_KEY_Back, 0, BrowserAction::Back},
    {GDK_KEY_Right, alt, BrowserAction::Forward},
    {GDK_KEY_Forward, 0, BrowserAction::Forward},
    {GDK_KEY_plus, ctrl, BrowserAction::ZoomIn, true},
    {GDK_KEY_equal, ctrl, BrowserAction::ZoomIn, true},
    {GDK_KEY_KP_Add, ctrl, BrowserAction::ZoomIn},
    {GDK_KEY_minus, ctrl, BrowserAction::ZoomOut},
    {GDK_KEY_KP_Subtract, ctrl, BrowserAction::ZoomOut},
    {GDK_KEY_0, ctrl, BrowserAction::ZoomReset},
    {GDK_KEY_KP_0, ctrl, BrowserAction::ZoomReset},
    {GDK_KEY_f, ctrl, BrowserAction::Find},
    {GDK_KEY_F3, 0, BrowserAction::FindNext},
    {GDK_KEY_F3, shift, BrowserAction::FindPrevious},
    {GDK_KEY_p, ctrl, BrowserAction::Print},
    {GDK_KEY_w, ctrl, BrowserAction::CloseWindow},
    {GDK_KEY_q, ctrl, BrowserAction::Quit},
    {GDK_KEY_F11, 0, BrowserAction::ToggleFullscreen},
};

// The characters of the main block of a US keyboard by hardware keycode (the evdev codes plus
// 8, as X and Wayland both give them): where a layout has no Latin group at all, a key still
// stands for what it carries on a US keyboard.
constexpr std::pair<guint16, guint> us_keys[] = {
    {10, GDK_KEY_1}, {11, GDK_KEY_2}, {12, GDK_KEY_3}, {13, GDK_KEY_4},     {14, GDK_KEY_5},
    {15, GDK_KEY_6}, {16, GDK_KEY_7}, {17, GDK_KEY_8}, {18, GDK_KEY_9},     {19, GDK_KEY_0},
    {20, GDK_KEY_minus}, {21, GDK_KEY_equal},
    {24, GDK_KEY_q}, {25, GDK_KEY_w}, {26, GDK_KEY_e}, {27, GDK_KEY_r},     {28, GDK_KEY_t},
    {29, GDK_KEY_y}, {30, GDK_KEY_u}, {31, GDK_KEY_i}, {32, GDK_KEY_o},     {33, GDK_KEY_p},
    {38, GDK_KEY_a}, {39, GDK_KEY_s}, {40, GDK_KEY_d}, {41, GDK_KEY_f},     {42, GDK_KEY_g},
    {43, GDK_KEY_h}, {44, GDK_KEY_j}, {45, GDK_KEY_k}, {46, GDK_KEY_l},
    {52, GDK_KEY_z}, {53, GDK_KEY_x}, {54, GDK_KEY_c}, {55, GDK_KEY_v},     {56, GDK_KEY_b},
    {57, GDK_KEY_n}, {58, GDK_KEY_m},
};

bool is_ascii(guint keyval) { return keyval >= 0x20 && keyval <= 0x7e; }

// A key that types a character outside ASCII (a Cyrillic letter, "à" on a French keyboard's
// 0 key): one that a shortcut of Latin letters and digits can't be written with.
bool types_non_ascii(guint keyval) {
    if (keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9) return false;
    return gdk_keyval_to_unicode(keyval) > 0x7e;
}

// The ASCII character that the key carries in another group of the layout (the Latin group of
// "us,ru"), or on a US keyboard when no group has one.
guint latin_keyval_of_key(const GdkEventKey* event) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint count = 0;
    guint found = 0;
    if (gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &count)) {
        int best_group = G_MAXINT;
        for (gint i = 0; i < count; ++i) {
            if (keys[i].level == 0 && is_ascii(keyvals[i]) && keys[i].group < best_group) {
                best_group = keys[i].group;
                found = gdk_keyval_to_lower(keyvals[i]);
            }
        }
        g_free(keys);
        g_free(keyvals);
    }
    if (found != 0) return found;
    for (auto [keycode, keyval] : us_keys) {
        if (keycode == event->hardware_keycode) return keyval;
    }
    return 0;
}

std::optional<BrowserAction> match(guint keyval, unsigned modifiers) {
    for (const KeyBinding& binding : bindings) {
        if (binding.keyval != keyval) continue;
        const unsigned wanted = binding.any_shift ? (modifiers & ~unsigned{shift}) : modifiers;
        if (wanted == binding.modifiers) return binding.action;
    }
    return std::nullopt;
}

// The script of page_keys_script.js reports on this channel.
constexpr const char* page_keys_channel = "pageKeys";
// A report counts this long after its key went to the page: a busy page's handlers may take a
// while before the page says whether it took the key.
constexpr gint64 page_key_report_limit_us = 10 * G_USEC_PER_SEC;

bool is_arrow(const GdkEventKey* event) { return event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_Right; }

void toggle_fullscreen(WebWindow& window) {
    if (window.browser().page_fullscreen()) {
        // The page's own full screen ends as its Escape ends it; the window goes back to what the
        // user had before the page asked.
        webkit_web_view_evaluate_javascript(window.web_view(), "document.fullscreenElement && document.exitFullscreen()",
                                            -1, shell_script_world, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    if (window_is_fullscreen(window.window())) {
        gtk_window_unfullscreen(window.window());
    } else {
        gtk_window_fullscreen(window.window());
    }
}

// Ctrl+Q: the page is asked whether it may be left (the web view's close request runs its
// beforeunload handler, with the engine's leave-page question when it wants one), and the web
// view's "close" follows when it may.
void quit_leaving_the_page(WebWindow& window) {
    WebKitWebView* web_view = window.web_view();
    if (!webkit_web_view_get_is_web_process_responsive(web_view) && !window.waiting_for_user()) {
        // A page that doesn't answer can't ask anything either.
        request_quit(window.backend());
        return;
    }
    window.browser().ask_quit();
    webkit_web_view_try_close(web_view);
}

// The user went on with the page after answering its leave-page question with Stay: the quit is
// off. (Leave is followed by the web view's close before any of the user's input can come.)
void page_input_seen(WebWindow& window) {
    if (window.browser().quit_question_shown() && !window.waiting_for_user()) window.browser().end_quit();
}

// The first pass of a key, before the page has seen it.
gboolean on_key_before_page(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    page_input_seen(window);
    auto action = browser_action_of(event);
    if (!action) return FALSE;
    const bool reserved = *action == BrowserAction::ToggleFullscreen && window_is_fullscreen(window.window());
    const bool page_cannot_answer =
        !webkit_web_view_get_is_web_process_responsive(window.web_view()) && !window.waiting_for_user();
    if (reserved || page_cannot_answer) {
        run_browser_action(window, *action);
        return TRUE;
    }
    if (is_arrow(event) && (*action == BrowserAction::Back || *action == BrowserAction::Forward)) {
        window.browser().note_history_key(*action == BrowserAction::Back);
    }
    return FALSE;
}

// The second pass: the page left the key alone.
gboolean on_key_after_page(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto action = browser_action_of(event);
    if (!action) return FALSE;
    // Alt+Left and Alt+Right act on the page's report, which comes whatever the web view does
    // with the key.
    if (is_arrow(event) && (*action == BrowserAction::Back || *action == BrowserAction::Forward)) return TRUE;
    run_browser_action(*static_cast<WebWindow*>(data), *action);
    return TRUE;
}

void on_page_key_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    const std::string_view key = text.get() ? text.get() : "";
    const bool back = key == "ArrowLeft";
    if (!back && key != "ArrowRight") return;
    if (window.browser().take_history_key(back, page_key_report_limit_us)) run_browser_action(window, back ? BrowserAction::Back : BrowserAction::Forward);
}

// The web view's close request: the page agreed to be left after Ctrl+Q. A page's own
// window.close() closes nothing, as before.
void on_close(WebKitWebView*, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    if (!window.browser().quit_asked()) return;
    window.browser().end_quit();
    request_quit(window.backend());
}

// The page that was asked is gone: the quit it was asked for is off.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    static_cast<WebWindow*>(data)->browser().end_quit();
}

// Keys while the focus is elsewhere in the window (the find bar).
gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto& window = *static_cast<WebWindow*>(data);
    if (gtk_window_get_focus(GTK_WINDOW(widget)) == GTK_WIDGET(window.web_view())) return FALSE;
    auto action = browser_action_of(event);
    if (!action) return FALSE;
    run_browser_action(window, *action);
    return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    page_input_seen(*static_cast<WebWindow*>(data));
    // The mouse's back and forward buttons (8 and 9 on X and Wayland alike).
    if (event->button != 8 && event->button != 9) return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
        run_browser_action(*static_cast<WebWindow*>(data),
                           event->button == 8 ? BrowserAction::Back : BrowserAction::Forward);
    }
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    if ((event->state & modifier_mask) != GDK_CONTROL_MASK) return FALSE;
    auto& window = *static_cast<WebWindow*>(data);
    int steps = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP:
            steps = 1;
            break;
        case GDK_SCROLL_DOWN:
            steps = -1;
            break;
        case GDK_SCROLL_SMOOTH:
            // A touchpad's movement adds up; a wheel's notch is one whole step.
            steps = window.browser().take_scroll_zoom_steps(-event->delta_y);
            break;
        default:
            return TRUE;
    }
    double level = webkit_web_view_get_zoom_level(window.web_view());
    for (; steps > 0; --steps) level = next_zoom_level(level, +1);
    for (; steps < 0; ++steps) level = next_zoom_level(level, -1);
    set_zoom(window, level);
    return TRUE;
}

}  // namespace

std::optional<BrowserAction> browser_action_of(const GdkEventKey* event) {
    const unsigned modifiers = event->state & modifier_mask;
    guint keyval = gdk_keyval_to_lower(event->keyval);
    if (types_non_ascii(keyval)) {
        const guint latin = latin_keyval_of_key(event);
        if (latin != 0) keyval = latin;
    }
    return match(keyval, modifiers);
}

void run_browser_action(WebWindow& window, BrowserAction action) {
    WebKitWebView* web_view = window.web_view();
    switch (action) {
        case BrowserAction::Reload:
            window.note_user_history_step();
            webkit_web_view_reload(web_view);
            break;
        case BrowserAction::ReloadBypassingCache:
            window.note_user_history_step();
            webkit_web_view_reload_bypass_cache(web_view);
            break;
        case BrowserAction::Back:
            if (webkit_web_view_can_go_back(web_view)) {
                window.note_user_history_step();
                webkit_web_view_go_back(web_view);
            }
            break;
        case BrowserAction::Forward:
            if (webkit_web_view_can_go_forward(web_view)) {
                window.note_user_history_step();
                webkit_web_view_go_forward(web_view);
            }
            break;
        case BrowserAction::ZoomIn:
            set_zoom(window, next_zoom_level(webkit_web_view_get_zoom_level(web_view), +1));
            break;
        case BrowserAction::ZoomOut:
            set_zoom(window, next_zoom_level(webkit_web_view_get_zoom_level(web_view), -1));
            break;
        case BrowserAction::ZoomReset:
            set_zoom(window, 1.0);
            break;
        case BrowserAction::Find:
            show_find_bar(window);
            break;
        case BrowserAction::FindNext:
            find_again(window, false);
            break;
        case BrowserAction::FindPrevious:
            find_again(window, true);
            break;
        case BrowserAction::Print:
            // Closing and printing leave the key's handling first: closing may destroy the
            // window whose key this is, and the print dialog runs a loop of its own until it is
            // answered.
            window.later(print_page);
            break;
        case BrowserAction::CloseWindow:
            // The same request as the window's close button.
            window.later([](WebWindow& still) { still.close(); });
            break;
        case BrowserAction::Quit:
            quit_leaving_the_page(window);
            break;
        case BrowserAction::ToggleFullscreen:
            toggle_fullscreen(window);
            break;
    }
}

bool window_is_fullscreen(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
}

void add_browser_content(WebWindow& window) {
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(content), window.view_area(), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window.window()), content);
    gtk_widget_show(content);
    window.browser().set_content(content);
}

// ---------------------------------------------------------------------------------------------
// What the window keeps for these parts.

BrowserState::BrowserState() = default;

BrowserState::~BrowserState() {
    if (spelling_script_) webkit_user_script_unref(spelling_script_);
}

FindBar& BrowserState::keep_find_bar(std::unique_ptr<FindBar, FindBarDelete> bar) {
    find_bar_ = std::move(bar);
    return *find_bar_;
}

int BrowserState::take_scroll_zoom_steps(double delta_up) {
    scroll_zoom_ += delta_up;
    int steps = 0;
    while (scroll_zoom_ >= 1) {
        scroll_zoom_ -= 1;
        ++steps;
    }
    while (scroll_zoom_ <= -1) {
        scroll_zoom_ += 1;
        --steps;
    }
    return steps;
}

void BrowserState::keep_spelling_script(WebKitUserScript* script) {
    if (spelling_script_) webkit_user_script_unref(spelling_script_);
    spelling_script_ = script;
}

WebKitUserScript* BrowserState::take_spelling_script() { return std::exchange(spelling_script_, nullptr); }

bool BrowserState::take_history_key(bool back, gint64 limit_us) {
    gint64& sent_at = back ? back_key_at_ : forward_key_at_;
    const bool waiting = sent_at != 0 && g_get_monotonic_time() - sent_at <= limit_us;
    sent_at = 0;
    return waiting;
}

void connect_browser_window(WebWindow& window) {
    window.connect(window.window(), "key-press-event", G_CALLBACK(on_window_key));
#ifndef NDEBUG
    // The inspector, for developers' builds only (the window's web views share their settings).
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(window.web_view()), TRUE);
#endif
    apply_kept_zoom(window);
    enable_spell_checking_on_demand(window);

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.web_view());
    if (webkit_user_content_manager_register_script_message_handler_in_world(content, page_keys_channel,
                                                                              shell_script_world)) {
        WebKitUserScript* script = webkit_user_script_new_for_world(
            page_keys_script().data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            shell_script_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        const std::string signal = std::string("script-message-received::") + page_keys_channel;
        window.connect(content, signal.c_str(), G_CALLBACK(on_page_key_report));
    }
}

void connect_browser(WebWindow& window) {
    GObject* web_view = G_OBJECT(window.web_view());
    window.connect(web_view, "key-press-event", G_CALLBACK(on_key_before_page));
    window.connect(web_view, "key-press-event", G_CALLBACK(on_key_after_page), G_CONNECT_AFTER);
    window.connect(web_view, "button-press-event", G_CALLBACK(on_button_press));
    window.connect(web_view, "scroll-event", G_CALLBACK(on_scroll));
    window.connect(web_view, "close", G_CALLBACK(on_close));
    window.connect(web_view, "load-changed", G_CALLBACK(on_load_changed));
    connect_page_fullscreen(window);
    connect_print(window);
    connect_context_menu(window);
    connect_find_results(window);
    watch_input_for_spelling(window);
}

}  // namespace shell::gtk
