// The game-state endpoint: `POST /` on 127.0.0.1 at the pack's port. Every post must carry the
// integration file's token; an accepted state goes through the diff and its observations to the
// event engine. The HTTP side is in gsi_server.cc; what one request gets back is decided here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "events/engine/observation.h"
#include "events/sources/cs2/gsi_diff.h"
#include "events/sources/event_source.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace ovist_events::sources::cs2::gsi {

// Longest request head read; a longer one closes the connection.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
// Longest body taken; a longer one is refused with 413.
inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;
// Connections served at once. A newcomer past them takes the place of the oldest one that has sent
// nothing for a while, else waits its turn for the next to finish a reply; four times as many
// may wait, and more are closed when accepted.
inline constexpr std::size_t kMaxConnections = 8;

// A status and a plain-text body (empty for the handler's own answers).
struct GsiReply {
  unsigned status = 200;
  std::string body;
  bool operator==(const GsiReply&) const = default;
};

// What all requests of one running endpoint share.
class GsiState {
 public:
  GsiState(std::string token, std::map<std::string, std::string> map_names, engine::ObservationSender sender);

  // A post that passed the body reading: token check, diff under the lock, observations out.
  GsiReply handle_post(const GsiPayload& payload);

 private:
  const std::string token_;
  const engine::ObservationSender sender_;
  std::mutex m_;
  GsiPrevious previous_;  // m_
  bool unusable_ = false; // m_: a diff ended by an exception
};

// Whether the declared content type is JSON: `application/json` with or without parameters, or
// an `application` type with the suffix `+json`.
bool is_json_content_type(std::string_view content_type);

// The refusals that come before the body is read, in the order they are checked: the route
// (404, 405), the content type (415), the declared length (413).
std::optional<GsiReply> refuse_before_body(std::string_view method, std::string_view target,
                                           std::optional<std::string_view> content_type,
                                           std::optional<std::uint64_t> content_length);

// 413 for a body that went past the limit while being read.
GsiReply body_too_long();

// A whole body of an accepted route: read (400, 422) and handed to the state.
GsiReply answer_post(GsiState& state, std::string_view body);

// How long a kept connection may stay silent before its next request, and how long a request may
// take to arrive whole: the first from the connection's getting a place, a later one from its
// first byte. A newcomer waits for a place for `whole` at most.
struct GsiTimeouts {
  std::chrono::milliseconds idle{30'000};
  std::chrono::milliseconds whole{5'000};
};

// Serves the endpoint until `cancel` fires. Fails at once with "could not listen on {}: {}" when
// the port stays taken for 3 s or cannot be bound; "serving GSI on {}: {}" when accepting fails.
ovist_runtime::Task<SourceResult> serve_gsi(std::string token, std::map<std::string, std::string> map_names,
                                            std::uint16_t port, engine::ObservationSender out,
                                            ovist_runtime::CancellationToken cancel, GsiTimeouts timeouts = {});

}  // namespace ovist_events::sources::cs2::gsi
