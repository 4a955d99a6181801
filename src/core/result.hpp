/*
 * Holds either a value or an error in one object. Result<T, E> keeps them in a variant, index 0
 * for the value and 1 for the error; the void form keeps a default-built error plus a flag. A
 * plain T converts to a success, while a failure must be spelled fail(e), whose Failure wrapper
 * selects the error slot by index even when T and E are the same type or convert to each other.
 */
#pragma once
// A value or an error. Small on purpose: std::expected is C++23, and
// boost::system::result refuses error types that a value converts to.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tiffelo {

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    Result(Failure<F> f) : v_(std::in_place_index<1>, std::move(f.error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // State is checked only by assert; with NDEBUG, reaching the wrong side makes std::get throw
    // std::bad_variant_access.
    T& value() & { assert(has_value()); return std::get<0>(v_); }
    const T& value() const& { assert(has_value()); return std::get<0>(v_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!has_value()); return std::get<1>(v_); }
    const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F>
    Result(Failure<F> f) : error_(std::move(f.error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }

    E& error() & { assert(failed_); return error_; }
    const E& error() const& { assert(failed_); return error_; }
    E&& error() && { assert(failed_); return std::move(error_); }

private:
    // E must be default-constructible, because a successful result still holds one.
    E error_{};
    bool failed_ = false;
};

}  // namespace tiffelo
