// Outgoing HTTP(S) for the shell over libcurl: one blocking exchange at a time per call, peer and
// host verified against the system roots (or SSL_CERT_FILE), redirects never followed, an overall
// deadline, and the body either read whole under a cap or handed on piece by piece as it comes.
// Call from the blocking pool; any thread. On a pool that was abandoned (the program ends) an
// exchange gives up within about a second, and none starts, as if cancelled.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovist_desktop::cloud {

using Headers = std::vector<std::pair<std::string, std::string>>;  // names in lower case

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpOptions {
  std::string user_agent;
  std::chrono::milliseconds timeout{20000};  // the whole exchange
  std::size_t body_cap = 16u << 20;
  // Reaching the server (its connection made, TLS included); zero leaves only `timeout`.
  std::chrono::milliseconds connect_timeout{0};
};

// Where a streamed exchange hands what arrives, on the exchange's thread: the head (status and
// headers, no body) once it is whole, then the body piece by piece. `body` may wait for its
// reader; false abandons the exchange.
struct HttpStream {
  std::function<void(HttpResponse head)> head;
  std::function<bool(std::string_view piece)> body;
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options) : options_(std::move(options)) {}
  const HttpOptions& options() const { return options_; }
  // The answer, whatever its status; a transport failure's description otherwise. `cancelled`,
  // polled while the exchange runs, abandons it.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request, const std::function<bool()>& cancelled = {}) const;
  // The same exchange with its answer handed to `to` as it arrives, nothing of it held and no
  // cap on the body (its reader bounds what it keeps): success once the body has ended, else the
  // transport failure's description ("the answer's reader gave up" when `body` refused a piece).
  std::expected<void, std::string> stream(const HttpRequest& request, const HttpStream& to,
                                          const std::function<bool()>& cancelled = {}) const;

 private:
  HttpOptions options_;
};

}  // namespace ovist_desktop::cloud
