// A visitor made of lambdas, for std::visit over the engine's error and record variants.
#pragma once

namespace ovist_engine {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for clang, which deduces no template arguments for aggregates before version 17.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace ovist_engine
