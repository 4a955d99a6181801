#pragma once
// A visitor made of lambdas, for std::visit.

namespace tiffelo::net {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tiffelo::net
