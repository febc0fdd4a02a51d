// Shared state the shell keeps for the program: one value per type.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

class StateRegistry {
public:
    // Registers the value; a second value of the same type is dropped and false returned.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    template <class T>
    T* try_get() {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // A missing value is a programming error: the process ends.
    template <class T>
    T& get() {
        if (T* value = try_get<T>()) return *value;
        std::fprintf(stderr, "state of type %s requested but never registered\n", typeid(T).name());
        std::abort();
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shell
