// The input service's errors, with their fixed texts.
#pragma once

#include <string>

namespace ovist_input {

struct InputError {
  enum class Kind { Unsupported, Start, Stopped };
  Kind kind = Kind::Stopped;
  // Start: why.
  std::string detail;

  static InputError start(std::string why) { return {Kind::Start, std::move(why)}; }
  static InputError stopped() { return {Kind::Stopped, {}}; }
  std::string text() const;
  bool operator==(const InputError&) const = default;
};

// Texts of the start failures of the Linux layers.
inline constexpr const char* kNoInputSource = "no X display and no readable keyboard in /dev/input";
inline constexpr const char* kNoWaylandInputSource =
    "no global shortcuts from the desktop portal, no readable keyboard in /dev/input and no X display";
inline constexpr const char* kRawInputExited = "the raw input thread exited";

}  // namespace ovist_input
