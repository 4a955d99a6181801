#pragma once
// A package store with package identity whose Startup Task and activation
// behave as a test sets them.

#include "store/store.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tiffelo::test {

class FakeStore final : public store::PackageStore {
public:
    using State = store::StartupTaskState;

    bool identity = true;
    State state = State::Disabled;
    // What a request to enable turns each state into; by default Disabled
    // becomes Enabled and every other state stays.
    std::optional<State> state_after_enable;
    // The next Startup Task call fails with this error.
    std::optional<store::PlatformError> failure;
    // The lookup succeeds but yields no task.
    bool task_missing = false;
    // Every Startup Task or activation call throws (its thread dies).
    bool die = false;
    store::PlatformResult<std::int32_t> kind = std::int32_t{0};
    // Runs inside every platform call, on the calling thread.
    std::function<void()> on_call;

    std::atomic<int> identity_queries{0};
    std::atomic<int> task_calls{0};
    std::thread::id last_call_thread;

    bool has_package_identity() override {
        ++identity_queries;
        return identity;
    }

    store::PlatformResult<std::shared_ptr<store::StartupTask>> get_startup_task(
        std::string_view id) override {
        enter();
        if (id != store::startup_task_id) throw std::logic_error("unknown task id");
        if (auto f = take_failure()) return fail(*f);
        if (task_missing) return std::shared_ptr<store::StartupTask>{};
        return std::shared_ptr<store::StartupTask>(std::make_shared<Task>(*this));
    }

    store::PlatformResult<std::int32_t> activation_kind() override {
        enter();
        return kind;
    }

    std::string system_message(std::int32_t code) override {
        return "system message " + std::to_string(code) + "\r\n";
    }

private:
    struct Task final : store::StartupTask {
        explicit Task(FakeStore& s) : s(s) {}
        FakeStore& s;
        store::PlatformResult<State> request_enable() override {
            s.enter();
            if (auto f = s.take_failure()) return fail(*f);
            s.state = s.state_after_enable.value_or(s.state == State::Disabled ? State::Enabled : s.state);
            return s.state;
        }
        store::PlatformResult<void> disable() override {
            s.enter();
            if (auto f = s.take_failure()) return fail(*f);
            if (s.state == State::Enabled) s.state = State::Disabled;
            return {};
        }
        store::PlatformResult<State> state() override {
            s.enter();
            if (auto f = s.take_failure()) return fail(*f);
            return s.state;
        }
    };

    void enter() {
        ++task_calls;
        last_call_thread = std::this_thread::get_id();
        if (on_call) on_call();
        if (die) throw std::runtime_error("platform call died");
    }
    std::optional<store::PlatformError> take_failure() {
        auto f = std::move(failure);
        failure.reset();
        return f;
    }
};

}  // namespace tiffelo::test
