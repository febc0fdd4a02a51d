// A backend's windows by label. The map itself is the main thread's; which labels exist can be
// asked from any thread (Backend::has_window), so the labels are kept beside it under a lock and
// change with it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace shell::detail {

template <class Window>
class WindowMap {
public:
    using Map = std::map<std::string, std::unique_ptr<Window>, std::less<>>;

    // Main thread.
    Window* find(std::string_view label) const {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    bool contains(std::string_view label) const { return windows_.contains(label); }
    bool empty() const { return windows_.empty(); }
    typename Map::iterator begin() { return windows_.begin(); }
    typename Map::iterator end() { return windows_.end(); }

    // Main thread: the label must be new.
    Window& add(const std::string& label, std::unique_ptr<Window> window) {
        Window& added = *window;
        windows_.emplace(label, std::move(window));
        std::lock_guard lock(labels_mutex_);
        labels_.insert(label);
        return added;
    }
    // Main thread: the window, out of the map and no longer found from any thread, for the
    // caller to destroy; null when there is none of that label.
    std::unique_ptr<Window> take(std::string_view label) {
        auto it = windows_.find(label);
        if (it == windows_.end()) return nullptr;
        std::unique_ptr<Window> taken = std::move(it->second);
        windows_.erase(it);
        std::lock_guard lock(labels_mutex_);
        if (auto found = labels_.find(label); found != labels_.end()) labels_.erase(found);
        return taken;
    }

    // Any thread.
    bool has(std::string_view label) const {
        std::lock_guard lock(labels_mutex_);
        return labels_.contains(label);
    }

private:
    Map windows_;
    mutable std::mutex labels_mutex_;
    std::set<std::string, std::less<>> labels_;
};

}  // namespace shell::detail
