// Looking members up in a buffered JSON value, for the launchers' own files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_recorder::installed::sources {

namespace json = ovist_protocol::json;

// The member written last under `name`, or none.
inline const json::Value* member(const json::Value& v, std::string_view name) {
  const auto* o = v.get<json::Object>();
  if (!o) return nullptr;
  const json::Value* out = nullptr;
  for (const auto& [k, m] : *o)
    if (k == name) out = &m;
  return out;
}

inline std::optional<std::string> text_member(const json::Value& v, std::string_view name) {
  const auto* m = member(v, name);
  if (!m || !m->get<std::string>()) return std::nullopt;
  return *m->get<std::string>();
}

inline bool true_member(const json::Value& v, std::string_view name) {
  const auto* m = member(v, name);
  return m && m->get<bool>() && *m->get<bool>();
}

inline json::Result<json::Value> parse_json(std::string_view text) { return json::from_json<json::Value>(text); }

}  // namespace ovist_recorder::installed::sources
