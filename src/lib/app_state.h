// The shared state the shell keeps for the program, reached through the application handle.
// Each member has its own lock; every helper here takes exactly one of them, and only for as long
// as it copies, replaces, compares or takes the member, so no code path holds two at once.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <shell/url.h>

#include "lib/serial_worker.h"
#include "settings/settings.h"

namespace tovenmark {

struct AppState {
    explicit AppState(Settings initial) : settings(std::move(initial)) {}

    std::mutex settings_lock;
    Settings settings;

    std::mutex start_path_lock;
    std::optional<std::string> start_path;

    std::mutex expected_navigation_lock;
    std::optional<shell::url::Url> expected_navigation;

    // Where the program registers itself with the desktop as the handler of its links, off the
    // main thread.
    SerialWorker desktop_registration;

    // Where set_server writes the settings file: off the main thread, one choice after another.
    // The last member, so that the writes still queued finish while the settings they update
    // are there.
    SerialWorker settings_writes;
};

// server_url of the current settings, computed under the settings lock.
inline shell::url::Url current_server_url(AppState& state) {
    std::lock_guard lock(state.settings_lock);
    return server_url(state.settings);
}

inline Settings current_settings(AppState& state) {
    std::lock_guard lock(state.settings_lock);
    return state.settings;
}

// Replaces the pending start path.
inline void set_start_path(AppState& state, std::string path) {
    std::lock_guard lock(state.start_path_lock);
    state.start_path = std::move(path);
}

// Takes the pending start path out; the member is empty afterwards.
inline std::optional<std::string> take_start_path(AppState& state) {
    std::lock_guard lock(state.start_path_lock);
    return std::exchange(state.start_path, std::nullopt);
}

inline std::optional<std::string> pending_start_path(AppState& state) {
    std::lock_guard lock(state.start_path_lock);
    return state.start_path;
}

// Replaces the address that the navigation hook lets through once.
inline void set_expected_navigation(AppState& state, shell::url::Url target) {
    std::lock_guard lock(state.expected_navigation_lock);
    state.expected_navigation = std::move(target);
}

// True, and the member emptied, when it holds exactly this address (compared as full text).
// Another address is left in place.
inline bool take_expected_navigation(AppState& state, const shell::url::Url& target) {
    std::lock_guard lock(state.expected_navigation_lock);
    if (!state.expected_navigation || state.expected_navigation->href() != target.href()) return false;
    state.expected_navigation.reset();
    return true;
}

inline std::optional<shell::url::Url> pending_expected_navigation(AppState& state) {
    std::lock_guard lock(state.expected_navigation_lock);
    return state.expected_navigation;
}

}  // namespace tovenmark
