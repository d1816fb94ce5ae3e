/*
 * Turns each kind of input error into an English message, adding the detail only for a failed
 * start.
 */
#include "input/input_error.h"

namespace ovist_input {

std::string InputError::text() const {
  switch (kind) {
    case Kind::Unsupported: return "global input is only available on Windows";
    case Kind::Start: return "the input service failed to start: " + detail;
    case Kind::Stopped: return "the input service has stopped";
  }
  return {};
}

}  // namespace ovist_input
