// The time window asked of a derivative index; an absent bound is open.
#pragma once

#include <optional>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

struct IndexWindow {
  std::optional<MediaTime> from;
  std::optional<MediaTime> to;

  static constexpr std::string_view kJsonName = "IndexWindow";
  static constexpr auto fields() {
    return json::fields(json::field("from", &IndexWindow::from), json::field("to", &IndexWindow::to));
  }
  bool operator==(const IndexWindow&) const = default;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<jobs::IndexWindow>;
}  // namespace ovist_protocol::json
