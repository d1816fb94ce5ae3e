// A visitor made of lambdas, for std::visit over the engine's error and record variants.
#pragma once

namespace ovist_engine {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace ovist_engine
