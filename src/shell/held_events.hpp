#pragma once
// Event scripts for a page that has not yet said it is ready, delivered in
// order once it has. Past the bound the oldest go first: a page that never
// gets ready keeps the newest, which tell the state as it is now.

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

namespace tiffelo::shell {

class HeldEvents {
public:
    explicit HeldEvents(std::size_t bound) : bound_(bound) {}

    void hold(std::string script) {
        if (held_.size() == bound_) held_.pop_front();
        held_.push_back(std::move(script));
    }
    // The held scripts, oldest first; none are held afterwards.
    std::deque<std::string> release() { return std::exchange(held_, {}); }

private:
    std::size_t bound_;
    std::deque<std::string> held_;
};

}  // namespace tiffelo::shell
