// The runtime record in `daemon.json`: where a running recorder's API listens. The recorder
// writes it once its listener is bound; the command-line client and the desktop application read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::api {

namespace json = ovist_protocol::json;

// The local API's version; the only one there is.
inline constexpr std::uint32_t kApiVersion = 1;

struct RuntimeInfo {
  // The bound port, not the configured one.
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::uint32_t api_version = kApiVersion;
  // When the file was written.
  UnixMillis started_at;

  static constexpr std::string_view kJsonName = "RuntimeInfo";
  static constexpr auto fields() {
    using S = RuntimeInfo;
    return json::fields(json::field("port", &S::port), json::field("pid", &S::pid),
                        json::field("apiVersion", &S::api_version),
                        json::field("startedAt", &S::started_at));
  }
  bool operator==(const RuntimeInfo&) const = default;

  // The file's text: indented by two spaces, no line break after the closing brace.
  std::string serialize() const;
  // Reads one record from the whole text; only whitespace may follow it.
  static json::Result<RuntimeInfo> parse(std::string_view text);
};

}  // namespace ovist_protocol::api

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<api::RuntimeInfo>;
}  // namespace ovist_protocol::json
