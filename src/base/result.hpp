/*
 * Holds either a success value or an error in one variant, so an operation that can fail returns
 * its outcome instead of throwing. A caller builds the error side with unexpected(), tests the
 * result with has_value() or a bool conversion, and only then reads value() or error().
 */
#pragma once

// A small stand-in for std::expected (absent from GCC 12 and clang 14 in C++20 mode):
// operations that can fail return a value or a tagged error, never throw across modules.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tunelet {

// The wrapper lets the constructors tell an error from a value, even when T and E are the same
// type.
template <class E> struct Unexpected { E error; };

// decay_t strips references and const, so passing an lvalue stores a copy of the error, not a
// reference to it.
template <class E> Unexpected<std::decay_t<E>> unexpected(E &&error) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E> class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // in_place_index picks the alternative by position, so this works even when T and E are the
    // same type.
    template <class U = T>
    requires std::is_constructible_v<T, U &&> Result(U &&value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    Result(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error.error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Callers must check has_value() first, because get_if gives null for the error alternative.
    T &value() & { return *std::get_if<0>(&state_); }
    const T &value() const & { return *std::get_if<0>(&state_); }
    // The rvalue overloads move the value out, so std::move(result).value() transfers it without a
    // copy.
    T &&value() && { return std::move(*std::get_if<0>(&state_)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*std::get_if<0>(&state_)); }
    T *operator->() { return std::get_if<0>(&state_); }
    const T *operator->() const { return std::get_if<0>(&state_); }

    E &error() & { return *std::get_if<1>(&state_); }
    const E &error() const & { return *std::get_if<1>(&state_); }
    E &&error() && { return std::move(*std::get_if<1>(&state_)); }

private:
    std::variant<T, E> state_;
};

// With no value to store, an optional error alone marks failure, and default construction means
// success, as in return {}.
template <class E> class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    Result(Unexpected<G> error) : error_(std::in_place, std::move(error.error)) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const {}

    E &error() & { return *error_; }
    const E &error() const & { return *error_; }
    E &&error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

} // namespace tunelet
