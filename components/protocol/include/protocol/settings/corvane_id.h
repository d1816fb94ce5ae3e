// A player's Corvane account id, name#1234, and the one check of its form.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct CorvaneIdError {
  static constexpr std::string_view kMessage = "an Corvane ID looks like name#1234";
  bool operator==(const CorvaneIdError&) const = default;
};

// The id trimmed of surrounding white space, when it is a name of 1 to 32 characters without
// "#" or control characters, a "#" and four ASCII digits.
std::expected<std::string, CorvaneIdError> validate_corvane_id(std::string_view text);

// An id that has passed the check, kept trimmed; read only through the check.
struct CorvaneId {
  std::string value;
  bool operator==(const CorvaneId&) const = default;
};

}  // namespace ovist_protocol::settings

namespace ovist_protocol::json {

template <>
struct Codec<settings::CorvaneId> {
  template <Source S>
  static Result<settings::CorvaneId> read(S& s) {
    auto text = s.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    auto id = settings::validate_corvane_id(*text);
    if (!id) return std::unexpected(s.locate(fault::custom(std::string(settings::CorvaneIdError::kMessage))));
    return settings::CorvaneId{std::move(*id)};
  }
  static void write(Writer& w, const settings::CorvaneId& v) { w.string(v.value); }
  static void debug(std::string& out, const settings::CorvaneId& v) {
    out += "CorvaneId(";
    out += debug_quoted(v.value);
    out += ')';
  }
};

}  // namespace ovist_protocol::json
