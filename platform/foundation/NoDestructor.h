#pragma once
// A process-wide object made once and never destroyed. Pool threads, timers, watcher threads and
// main queue posts go on while exit() runs the destructors of static objects, and one of them
// reading a destroyed object reads freed memory: the process crashes at quit, rarely and only under
// load. Held here, an object has no destructor for exit() to run.
//
//   static platform::NoDestructor<Workspace> workspace;
//   return *workspace;
//   static const platform::NoDestructor<std::set<std::string>> kinds(std::set<std::string>{"a", "b"});
//
// (A braced list is given as a value of T: `kinds({"a", "b"})` would be ambiguous.)
//
// A constant a compiler can make (a literal, an array of enumerators) is `constexpr` instead. A
// class that only its own shared() makes names `friend class platform::NoDestructor<T>`.
#include <new>
#include <utility>

namespace tarnwick::platform {

template<class T>
class NoDestructor {
public:
    template<class... Args>
    explicit NoDestructor(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    explicit NoDestructor(T&& value) { ::new (static_cast<void*>(storage_)) T(std::move(value)); }

    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    // No destructor, on purpose.

    T& get() { return *pointer(); }
    const T& get() const { return *pointer(); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return pointer(); }
    const T* operator->() const { return pointer(); }

private:
    T* pointer() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* pointer() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace tarnwick::platform
