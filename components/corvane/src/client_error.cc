// The texts of the Corvane client's errors.
#include "corvane/client_error.h"

#include <fmt/format.h>

namespace ovist_corvane {

std::string CorvaneClientError::message() const {
  switch (kind_) {
    case Kind::unreachable:
      return fmt::format("Corvane is unreachable: {}", text_);
    case Kind::sign_in_refused:
      return fmt::format("Corvane refused the sign-in (HTTP {})", status_);
    case Kind::token_refused:
      return fmt::format("Corvane refused the token (HTTP {})", status_);
    case Kind::unexpected:
      break;
  }
  return fmt::format("unexpected Corvane response: {}", text_);
}

}  // namespace ovist_corvane
