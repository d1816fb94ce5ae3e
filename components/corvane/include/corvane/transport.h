// The one seam between the Corvane client and the network: a request goes out, a status and a
// body, or the transport's own failure text, come back. The recorder fills it from its HTTP
// client; tests use the stand-in service over the same HTTP client or a twin of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/task.h"

namespace ovist_corvane {

struct TransportRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given; the bearer value is a credential.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // From sending the request to the end of the reply body; no separate limit for connecting.
  std::chrono::milliseconds timeout{20'000};
};

struct TransportReply {
  std::uint16_t status = 0;
  std::string body;
};

// Shared by every client built over it; any task. Implementations never follow redirects, and
// their failure texts hold nothing of the request (its address, headers or body).
class Transport {
 public:
  virtual ~Transport() = default;
  // One exchange; a task that stops waiting abandons it.
  virtual ovist_runtime::Task<std::expected<TransportReply, std::string>> exchange(TransportRequest request) = 0;
};

}  // namespace ovist_corvane
