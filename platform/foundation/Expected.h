#pragma once
// A value or the error that prevented it: the small result type used across Tarnwick until
// std::expected is available to the whole tool chain.
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick {

template<class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    const E& error() const& { return error_; }
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template<class E>
Unexpected<std::decay_t<E>> makeUnexpected(E&& error)
{
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Thrown by value() when the result holds an error: reaching for a value that is not there is a
// programming fault, never a way to report the error itself.
class BadExpectedAccess : public std::logic_error {
public:
    BadExpectedAccess() : std::logic_error("Expected holds an error, not a value") {}
};

template<class T, class E>
class Expected {
public:
    using value_type = T;
    using error_type = E;

    Expected() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
    Expected(const T& value) : state_(std::in_place_index<0>, value) {}
    Expected(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template<class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T>
                 && !std::is_same_v<std::decay_t<U>, Expected>)
    Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template<class G>
    Expected(const Unexpected<G>& u) : state_(std::in_place_index<1>, u.error()) {}
    template<class G>
    Expected(Unexpected<G>&& u) : state_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        check();
        return std::get<0>(state_);
    }
    const T& value() const&
    {
        check();
        return std::get<0>(state_);
    }
    T&& value() &&
    {
        check();
        return std::get<0>(std::move(state_));
    }
    template<class U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

    const E& error() const& { return std::get<1>(state_); }
    E& error() & { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    void check() const
    {
        if (!has_value())
            throw BadExpectedAccess();
    }
    std::variant<T, E> state_;
};

// Success without a value, or an error.
template<class E>
class Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template<class G>
    Expected(const Unexpected<G>& u) : error_(u.error()) {}
    template<class G>
    Expected(Unexpected<G>&& u) : error_(std::move(u).error()) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const
    {
        if (error_)
            throw BadExpectedAccess();
    }
    const E& error() const& { return *error_; }
    E& error() & { return *error_; }

private:
    std::optional<E> error_;
};

} // namespace tarnwick
