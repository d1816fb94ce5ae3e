// Small helpers shared by the settings tests.
#pragma once

#include <string>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "protocol/json.h"
#include "protocol/settings/settings.h"

namespace ovist_protocol::settings::testing {

// The reading fault of `text` as `T`, with its position; "<read>" when it reads.
template <class T>
std::string fault_of(std::string_view text) {
  auto r = json::from_json<T>(text);
  if (r) return "<read>";
  return r.error().display();
}

// The same read from a buffered value, which carries no position.
template <class T>
std::string fault_of_value(std::string_view text) {
  auto v = json::from_json<json::Value>(text);
  if (!v) return "<bad value>";
  auto r = json::from_value<T>(std::move(*v));
  if (r) return "<read>";
  return r.error().display();
}

template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_json<T>(text);
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

inline Settings default_settings() { return Settings::new_with_library_dir("/data/lib"); }

}  // namespace ovist_protocol::settings::testing
