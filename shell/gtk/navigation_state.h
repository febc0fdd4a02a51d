// What the navigation arrangement (navigation.cpp) remembers of the web view a window shows,
// between the navigation decision and the response decision of a load. Internal to shell/gtk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

namespace shell::gtk {

class NavigationState {
public:
    struct Entry {
        std::string uri;
        std::uint64_t sequence;
        bool gesture = false;  // the user's click or key in the page started it
    };
    enum class Kept {
        // Addresses that navigate() has put to the hook and handed to the web view.
        ShellStarted,
        // Addresses of loads the hook answered at navigation time, whose response is still to come.
        Decided,
        // Addresses of loads let go at navigation time, to be put to the hook when their response
        // arrives, or when the main frame's load fails before any response came.
        Deferred,
        // Addresses of links the user clicked inside a frame, for the frame itself.
        FrameLinks,
        // Addresses (without their query) of forms submitted for a frame.
        FrameForms,
    };
    // Remembers the address in that list, the oldest going beyond a limit.
    void remember(Kept list, std::string uri, bool gesture = false);
    // Takes the address from the list: whether it was there, and as what.
    std::optional<Entry> take(Kept list, std::string_view uri);
    // The entry of the address in the list, left there; null when there is none.
    const Entry* find(Kept list, std::string_view uri) const;

    // The user's click, key or touch in the web view, which one hand-over may spend within the
    // lifetime of a gesture.
    void note_user_input() { gesture_at_ = g_get_monotonic_time(); }
    bool spend_gesture(gint64 lifetime_us);
    // The user's key or mouse button asked the window itself to reload or to go back or forward:
    // that load is the user's act, though no page flags it; spent by the next such load.
    void note_user_history_step() { user_history_step_at_ = g_get_monotonic_time(); }
    bool take_user_history_step(gint64 lifetime_us);
    // Whether the page's document may still have its one navigation that decide_at_once wants
    // decided at once without the user's gesture; spends it. Any frame's script can ask for one,
    // and the web view can't tell whose it is at that moment, so later ones of the same document
    // wait for their response, which tells a frame's from the page's.
    bool spend_ungestured_at_once();

    // The main frame's load events: what was remembered before a load began belongs, once it
    // commits, to loads that ended without a response of their own (a page from the history
    // cache, a jump within the page).
    void load_started() { load_started_at_ = next_sequence_; }
    void load_committed();
    void load_finished() { ++finished_loads_; }
    // Loads of the main frame that have ended, in every view the window has shown.
    int finished_loads() const { return finished_loads_; }

    // While the new-window hook runs for a page's request, the address asked for: the hook's
    // load of exactly that address in this window is the page's own navigation (load()).
    void page_asks_for(std::string uri) { opened_by_page_ = std::move(uri); }
    void page_request_over() { opened_by_page_.reset(); }
    bool take_page_request(std::string_view uri);

    // The window shows another web view: what was remembered of the last one's loads is not
    // this one's; the count of loads goes on.
    void restart();

private:
    std::vector<Entry>& list(Kept kept);
    const std::vector<Entry>& list(Kept kept) const { return const_cast<NavigationState*>(this)->list(kept); }

    std::vector<Entry> shell_started_;
    std::vector<Entry> decided_;
    std::vector<Entry> deferred_;
    std::vector<Entry> frame_links_;
    std::vector<Entry> frame_forms_;
    std::uint64_t next_sequence_ = 0;
    // The sequence number at the start of the main frame's latest load.
    std::uint64_t load_started_at_ = 0;
    // Monotonic time of the user's latest input not yet spent on a hand-over (0: none).
    gint64 gesture_at_ = 0;
    gint64 user_history_step_at_ = 0;  // 0: none
    bool ungestured_at_once_spent_ = false;
    std::optional<std::string> opened_by_page_;
    int finished_loads_ = 0;
};

}  // namespace shell::gtk
