// The recorder's one outgoing HTTP client, over libcurl. Exchanges run on threads of the client's
// own: one pool for the cloud API, one for storage work (downloads, and the file work that goes
// with a storage body), and one thread that carries every streamed request body at once, each
// paused while its next piece waits for the pacer, so a paced upload holds up neither an API
// request nor other storage work, however long it takes. Each exchange has a deadline for the whole exchange (or none) and a cap on the reply
// body unless a sink takes it. Redirects are never followed and only http and https are spoken;
// the trusted roots are the system's, or `SSL_CERT_FILE` and `SSL_CERT_DIR`, read for each
// exchange. Nothing of a request (its URL, headers or body) is logged or put into an error text.
// Any task may call send().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::client {

// A request body pulled piece by piece while it is sent, on the client's body thread, which every
// streamed body shares. Each piece is read (a short blocking read, such as one chunk of a file),
// then waits for what wait_for() gives, run on the runtime that called send() while the exchange
// is paused, and is then reported sent and handed on. An empty piece ends the body; an error text
// ends the exchange with it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::expected<std::string, std::string> read() = 0;
  virtual std::optional<ovist_runtime::Task<void>> wait_for(std::uint64_t) { return std::nullopt; }
  virtual void sent(std::uint64_t) {}
};

// Where the body of a reply with a status from 200 to 299 goes, piece by piece, on the client's
// own thread; false ends the exchange with the sink's text. Other replies keep their (capped) body.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool write(std::string_view piece) = 0;
  // Why write() refused.
  virtual std::string failure() const { return "the download could not be kept"; }
};

// Which of the client's thread pools runs an exchange without a streamed body (one with a
// streamed body goes on the body thread whatever its lane).
enum class Lane { api, storage };

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given; values may be credentials.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // A streamed body of exactly `source_length` bytes, declared as the Content-Length.
  std::shared_ptr<BodySource> source;
  std::uint64_t source_length = 0;
  std::shared_ptr<BodySink> sink;
  // From sending to the end of the reply body; none: no limit.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::milliseconds(30'000);
  // The exchange fails when no byte moves for this long.
  std::optional<std::chrono::seconds> stall_timeout;
  Lane lane = Lane::api;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body{};
  // The final reply's header lines in order, names in lower case.
  std::vector<std::pair<std::string, std::string>> headers{};

  // The first value of header `name` (lower case).
  std::optional<std::string_view> header(std::string_view name) const;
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
    // A larger reply body ends a success as a failure (a sink's body has no cap); a refused reply
    // with a larger body comes back with its status and an empty body.
    std::size_t max_body = std::size_t{16} << 20;
    // Exchanges at once on each lane; more wait for a free thread.
    unsigned threads = 4;
    unsigned storage_threads = 4;
  };

  HttpClient();
  explicit HttpClient(Options options);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Ends the exchanges in flight within about a second and waits for them.
  ~HttpClient();
  // Ends the exchanges in flight within about a second, without waiting for them, and refuses
  // every later one with "the recorder is shutting down"; any thread. The daemon's stop calls it
  // last, so that the exchanges of tasks nothing waits for end while their runtime still runs.
  void close();

  // One exchange. A task that stops waiting abandons it: the exchange ends soon after.
  ovist_runtime::Task<HttpResult> send(HttpRequest request);

  // The storage lane's threads, for the file work that goes with a storage body (opening the
  // file it sends).
  ovist_runtime::BlockingPool& storage_pool();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The text of a reply body larger than the cap.
std::string body_too_large(std::size_t cap);

}  // namespace ovist_recorder::cloud::client
