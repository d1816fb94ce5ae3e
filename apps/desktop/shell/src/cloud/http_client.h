// Outgoing HTTP(S) for the shell over libcurl: one blocking exchange at a time per call, peer and
// host verified against the system roots (or SSL_CERT_FILE), redirects never followed, an overall
// deadline and a cap on the body read. Call from the blocking pool; any thread.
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
  std::chrono::milliseconds timeout{20000};
  std::size_t body_cap = 16u << 20;
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options) : options_(std::move(options)) {}
  const HttpOptions& options() const { return options_; }
  // The answer, whatever its status; a transport failure's description otherwise. `cancelled`,
  // polled while the exchange runs, abandons it.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request, const std::function<bool()>& cancelled = {}) const;

 private:
  HttpOptions options_;
};

}  // namespace ovist_desktop::cloud
