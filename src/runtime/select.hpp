#pragma once
// Selection over several waits: the first ready one wins; when several are
// ready, the one met first in a cyclic order starting at a random branch each
// round. Only the winner is consumed; the others keep whatever they hold (a
// queued message, a firing, a due tick) for a later wait.
//
// A branch is any object with
//   bool ready() const;                                  // would take() complete now?
//   void arm(const std::shared_ptr<detail::Signal>& s);  // fire s once ready (at once if it is)
//   void disarm();                                       // forget s
//   R take();                                            // consume; only called when ready()
// Notified, Receiver<T>, Sleep and Interval are branches.

#include "runtime/signal.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <random>
#include <tuple>
#include <utility>
#include <variant>

namespace tiffelo::rt {

template <class B>
concept Branch = requires(B& b, const B& cb, const std::shared_ptr<detail::Signal>& s) {
    { cb.ready() } -> std::same_as<bool>;
    b.arm(s);
    b.disarm();
    b.take();
};

namespace detail {

inline std::size_t random_start(std::size_t n) {
    thread_local std::minstd_rand gen{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
}

template <class... B>
struct Disarm {
    std::tuple<B&...> branches;
    ~Disarm() {
        std::apply([](auto&... b) { (b.disarm(), ...); }, branches);
    }
};

}  // namespace detail

template <Branch... B>
using SelectResult = std::variant<decltype(std::declval<B&>().take())...>;

// Waits until one branch is ready and returns what its take() gave, at the
// branch's index.
template <Branch... B>
boost::asio::awaitable<SelectResult<B...>> select(B&... branches) {
    static_assert(sizeof...(B) > 0);
    constexpr std::size_t n = sizeof...(B);
    using Out = SelectResult<B...>;

    auto tuple = std::tie(branches...);
    std::optional<Out> out;
    auto take_if_ready = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        auto& branch = std::get<I>(tuple);
        if (!branch.ready()) return false;
        out.emplace(std::in_place_index<I>, branch.take());
        return true;
    };
    auto try_take = [&]() -> std::optional<Out> {
        out.reset();
        const std::size_t start = detail::random_start(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (start + k) % n;
            bool taken = [&]<std::size_t... I>(std::index_sequence<I...>) {
                return ((I == i && take_if_ready(std::integral_constant<std::size_t, I>{})) || ...);
            }(std::make_index_sequence<n>{});
            if (taken) return std::move(out);
        }
        return std::nullopt;
    };

    for (;;) {
        if (auto out = try_take()) co_return std::move(*out);
        auto signal = std::make_shared<detail::Signal>();
        detail::Disarm<B...> guard{tuple};
        std::apply([&](auto&... b) { (b.arm(signal), ...); }, tuple);
        co_await signal->async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace tiffelo::rt
