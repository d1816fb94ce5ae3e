// A small blocking HTTP client over libcurl for the event sources and the post-match lookups:
// GET only, one whole-request deadline, bounded bodies, no redirects, http and https only.
// Certificate chains are verified against a pinned root when one is given, else the system's
// roots; the host-name check, and for a loopback server the whole check, can be switched off.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/task.h"

namespace ovist_events::net {

struct HttpError {
  std::string message;
  bool operator==(const HttpError&) const = default;
};

struct HttpOptions {
  std::optional<std::string> user_agent;
  std::chrono::milliseconds timeout{10'000};
  bool use_system_proxy = true;
  bool verify_host = true;
  // Off only for a loopback server whose chain there is no root to check against.
  bool verify_peer = true;
  // The one root certificate (PEM) that server chains must lead to; the system's roots when none.
  std::optional<std::filesystem::path> pinned_root;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Bodies above this size fail the request.
inline constexpr std::size_t kMaxBody = 16u << 20;

class HttpClient {
 public:
  // Fails when the pinned root cannot be read.
  static std::expected<HttpClient, HttpError> build(HttpOptions options);

  // Blocks until the reply or the deadline. A transport failure is an error; any status is a
  // response.
  std::expected<HttpResponse, HttpError> get(const std::string& url) const;
  // The same on a thread of the client's own pool, awaited by the calling task. A cancelled
  // wait leaves the request to end by its deadline.
  ovist_runtime::Task<std::expected<HttpResponse, HttpError>> get_async(std::string url) const;

  const HttpOptions& options() const { return options_; }

 private:
  explicit HttpClient(HttpOptions o) : options_(std::move(o)) {}
  HttpOptions options_;
};

// Whether a URL host is a loopback host: "localhost" exactly, an IPv4 address whose first
// number is 127, or ::1 (with or without brackets).
bool is_loopback_host(std::string_view host);

// A URL as it may appear in logs and error texts: without user information, query or fragment.
std::string redact_url(std::string_view url);

}  // namespace ovist_events::net
