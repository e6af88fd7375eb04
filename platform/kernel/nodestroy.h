// State a program may still reach while it ends: a program's own statics and
// exit handlers may call the library after every static of the library would
// be gone, whatever order they were made in. NoDestroy<T> makes its T on first
// use (or, with arguments, while the statics are made) and never destroys it;
// the T sits in static storage, so what it holds stays reachable and the leak
// checker does not count it.
#pragma once

#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class NoDestroy {
public:
    constexpr NoDestroy() = default;
    template <typename... Args>
    explicit NoDestroy(std::in_place_t, Args&&... args)
    {
        std::call_once(made_, [&] { ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...); });
    }
    NoDestroy(const NoDestroy&) = delete;
    NoDestroy& operator=(const NoDestroy&) = delete;

    T& operator*() { return Get(); }
    T* operator->() { return &Get(); }

private:
    T& Get()
    {
        if constexpr (std::is_default_constructible_v<T>)
            std::call_once(made_, [this] { ::new (static_cast<void*>(storage_)) T(); });
        return *std::launder(reinterpret_cast<T*>(storage_));
    }

    std::once_flag made_;
    alignas(T) unsigned char storage_[sizeof(T)] = {};
};
