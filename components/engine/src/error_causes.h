// The cause list of an error that wraps another: the inner error's text, then its own causes.
#pragma once

#include <string>
#include <vector>

namespace ovist_engine {

template <class E>
std::vector<std::string> with(const E& inner) {
  auto out = inner.causes();
  out.insert(out.begin(), inner.display());
  return out;
}

}  // namespace ovist_engine
