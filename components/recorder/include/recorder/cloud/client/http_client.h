// The recorder's one outgoing HTTP client, over libcurl: a small pool of its own threads runs
// the exchanges, each with a deadline for the whole exchange and a cap on the reply body.
// Redirects are never followed and only http and https are spoken. Nothing of a request (its
// URL, headers or body) is logged or put into an error text. Any task may call send().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/task.h"

namespace ovist_recorder::cloud::client {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given; values may be credentials.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // From sending to the end of the reply body.
  std::chrono::milliseconds timeout{30'000};
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

// A failure to send or to receive: the client's own text, such as libcurl's "Failed to connect
// to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server".
struct HttpError {
  std::string text;
  bool operator==(const HttpError&) const = default;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
 public:
  struct Options {
    // Empty: "ovist-recorder/{version}".
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{10'000};
    // A larger reply body ends the exchange as a failure.
    std::size_t max_body = std::size_t{16} << 20;
    // Exchanges at once; more wait for a free thread.
    unsigned threads = 4;
  };

  HttpClient();
  explicit HttpClient(Options options);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Ends the exchanges in flight within about a second and waits for them.
  ~HttpClient();

  // One exchange. A task that stops waiting abandons it: the exchange ends soon after.
  ovist_runtime::Task<HttpResult> send(HttpRequest request);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The text of a reply body larger than the cap.
std::string body_too_large(std::size_t cap);

}  // namespace ovist_recorder::cloud::client
