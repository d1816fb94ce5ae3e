/*
 * Turns an icon error into one line of text, chosen by the alternative its variant holds and
 * filled in with that alternative's path or reason.
 */
#include "input/icon/icon_error.h"

#include <fmt/format.h>

namespace ovist_input::icon {

std::string IconError::message() const {
  struct Text {
    std::string operator()(const Unsupported&) const { return "exe icons are only available on Windows"; }
    std::string operator()(const NoIcon& e) const { return fmt::format("{} has no icon", e.path); }
    std::string operator()(const ReadFailed& e) const {
      return fmt::format("can't read icons from {}: {}", e.path, e.message);
    }
    std::string operator()(const Malformed& e) const { return fmt::format("malformed icon: {}", e.reason); }
    std::string operator()(const PngEncoding& e) const { return fmt::format("PNG encoding failed: {}", e.message); }
  };
  // std::visit needs an overload for each alternative, so a new error kind must get one in Text to
  // compile.
  return std::visit(Text{}, kind);
}

}  // namespace ovist_input::icon
