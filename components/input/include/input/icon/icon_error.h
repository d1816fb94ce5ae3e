// Why a program's icon could not be read, with the texts callers log and pass on.
#pragma once

#include <string>
#include <variant>

namespace ovist_input::icon {

struct IconError {
  struct Unsupported {};
  struct NoIcon {
    std::string path;
  };
  struct ReadFailed {
    std::string path;
    std::string message;
  };
  struct Malformed {
    std::string reason;
  };
  struct PngEncoding {
    std::string message;
  };
  std::variant<Unsupported, NoIcon, ReadFailed, Malformed, PngEncoding> kind;

  static IconError malformed(std::string reason) { return {Malformed{std::move(reason)}}; }
  bool is_malformed() const { return std::holds_alternative<Malformed>(kind); }
  // "exe icons are only available on Windows", "{} has no icon", "can't read icons from {}: {}",
  // "malformed icon: {}" or "PNG encoding failed: {}".
  std::string message() const;
};

}  // namespace ovist_input::icon
