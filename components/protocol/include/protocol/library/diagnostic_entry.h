// One recent failure in the diagnostics report.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

struct DiagnosticEntry {
  UnixMillis at;
  // What failed: "job" or "transfer" in the library's list.
  std::string source;
  std::string message;
  static constexpr std::string_view kJsonName = "DiagnosticEntry";
  static constexpr auto fields() {
    using S = DiagnosticEntry;
    return json::fields(json::field("at", &S::at), json::field("source", &S::source),
                        json::field("message", &S::message));
  }
  bool operator==(const DiagnosticEntry&) const = default;
};

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<library::DiagnosticEntry>;
}  // namespace ovist_protocol::json
