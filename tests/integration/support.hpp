#pragma once
// What the integration tests share: the app fixture and waiting for a condition.

#include "unit/net/app_fixture.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

#include <chrono>
#include <functional>

namespace tiffelo::testing {

// Polls `condition` (every 5 ms, real time) until it holds; false on time-out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs a task to its end on the app's run-time (block_on needs a result that
// can be made empty; a Result cannot).
template <class T>
T run(TestApp& t, boost::asio::awaitable<T> task) {
    auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    return std::move(*t.app->runtime().block_on(wrapped(std::move(task))));
}

}  // namespace tiffelo::testing

#include "test_server.hpp"

namespace tiffelo::testing {

// A test CA made once per process and trusted through SSL_CERT_FILE.
const TestPki& trusted_pki();

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port();

}  // namespace tiffelo::testing
