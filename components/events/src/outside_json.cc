// The failure texts and the few untemplated steps of reading outside JSON.
#include "events/outside_json.h"

#include <algorithm>
#include <array>

namespace ovist_events::outside_json {

FailureClass classify(const json::Error& error) {
  // The engine's data faults all start with one of these; everything else is the syntax's.
  static constexpr std::array<std::string_view, 7> kData = {
      "invalid type: ", "invalid value: ", "invalid length ", "missing field ",
      "duplicate field ", "unknown variant ", "unknown field ",
  };
  std::string_view m = error.message;
  for (std::string_view p : kData)
    if (m.starts_with(p)) return FailureClass::data;
  return FailureClass::syntax;
}

std::string ReadFailure::text() const {
  if (path.empty()) return error.display();
  return path + ": " + error.display();
}

namespace detail {

std::string Trail::display() const {
  std::string out;
  for (auto it = rev.rbegin(); it != rev.rend(); ++it) {
    if (it->index) {
      out += '[';
      out += it->name;
      out += ']';
    } else {
      if (!out.empty()) out += '.';
      out += it->name;
    }
  }
  return out;
}

bool next_is_object(json::TextSource& s, std::string_view expected, json::Error& refusal) {
  auto mark = s.mark();
  bool array = false;
  auto r = s.read_seq(expected, [&](json::TextSource&) -> json::Result<void> {
    array = true;
    return json::fail("array");
  });
  if (r) array = true;  // []
  if (array) {
    s.rewind(mark);
    refusal = s.invalid_type_here(expected);
    return false;
  }
  // Anything but an array got the refusal for a value of another kind; an object is the one
  // described as a map, and nothing of it was consumed.
  if (r.error().message == json::fault::invalid_type("map", expected).message) {
    s.rewind(mark);
    return true;
  }
  refusal = std::move(r.error());
  return false;
}

ReadFailure failure(json::Error error, const Trail* trail) {
  ReadFailure out;
  out.cls = classify(error);
  if (trail) out.path = trail->display();
  out.error = std::move(error);
  return out;
}

}  // namespace detail
}  // namespace ovist_events::outside_json
