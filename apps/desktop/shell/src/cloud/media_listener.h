// The media routes over plain HTTP on 127.0.0.1, for WebKitGTK's media player, which loads only
// http(s), blob, file and data addresses and so can't play a <video> from the `ovist-media`
// scheme. The same handler answers as behind the scheme. Every address lies under a secret path
// of this run, so no other local program can use the user's cloud session through it. Started
// with the cloud state on the shell's runtime; made and dropped on one thread.
#pragma once

#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud.h"
#include "cloud/media.h"
#include "runtime/runtime.h"

namespace ovist_desktop::cloud::media {

struct ListenerLimits {
  std::size_t head_cap = 8192;              // a longer request head is dropped unanswered
  std::chrono::milliseconds head{5000};     // for the whole request head, from the connection's accept
  std::chrono::milliseconds write{60000};   // for the whole reply
  std::size_t connections = 32;             // open at once; more are closed unanswered
};

// What the listener takes from a request head: the method, the target, and the Range, Host,
// Origin and Referer headers (empty when absent).
struct HeadRequest {
  boost::beast::http::verb method;
  std::string target;
  std::string range;
  std::string host, origin, referer;
};

// A whole head as `read_head` gives it (the bytes after its empty line are left alone) read as
// HTTP within `cap` bytes; nothing when it isn't HTTP.
std::optional<HeadRequest> parse_head(std::string_view head, std::size_t cap);

// The path of a request target under `secret` ("/{secret}/v1/…" gives "/v1/…", the query
// dropped); nothing for any other target. The secret is compared in constant time.
std::optional<std::string> route_path(std::string_view target, std::string_view secret);

// Whether a request with these headers (empty: absent) comes from one of our pages: its Host
// names this listener exactly ("127.0.0.1:{port}", so no other name that resolves here reaches
// it), and an Origin or Referer it carries is one of `pages` (the page origins of this run). The
// web view sends neither for a media element of our own pages, whose origin is a custom scheme;
// a page served over http sends its own.
bool from_our_pages(std::string_view host, std::string_view origin, std::string_view referer, std::uint16_t port,
                    const std::vector<std::string>& pages);

// A media element's open range ("bytes=N-", or none) answered with the first window of a longer
// file: the size of the whole rest, where the reply goes on with the next windows, each asked
// for as the media handler asks (4 MiB at a time). The web view's player takes a reply's length
// as the end of the file and never asks past it. Nothing for a closed range or a whole file.
struct Rest {
  std::uint64_t first, total;  // the reply covers first … total-1
};
std::optional<Rest> rest_to_send(const framework::SchemeResponse& window, std::string_view range);

// The whole reply, for GET or HEAD (no body); one request a connection.
std::string http_reply(const framework::SchemeResponse& response, bool head);

class MediaListener {
 public:
  // Listens on 127.0.0.1 port 0 with a fresh secret (32 random bytes, in hex) and serves the
  // requests of `pages` (see `from_our_pages`) until dropped or until the runtime shuts down; the
  // random source's or the socket's failure otherwise.
  static std::expected<std::unique_ptr<MediaListener>, std::string> start(ovist_runtime::Runtime& runtime, std::shared_ptr<Cloud> cloud,
                                                                         std::shared_ptr<MediaScheme> media, std::vector<std::string> pages,
                                                                         ListenerLimits limits = {});
  ~MediaListener();
  MediaListener(const MediaListener&) = delete;
  MediaListener& operator=(const MediaListener&) = delete;

  // "http://127.0.0.1:{port}/{secret}": what the page puts in place of the cloud origin.
  const std::string& base() const { return base_; }
  // "http://127.0.0.1:{port}", for the page's content security policy.
  std::string origin() const { return base_.substr(0, base_.size() - 65); }
  std::uint16_t port() const { return port_; }

  struct State;  // what the accept loop and the connections share

 private:
  MediaListener(std::shared_ptr<State> state, ovist_runtime::JoinHandle<void> accepting, std::string base, std::uint16_t port);

  std::shared_ptr<State> state_;
  ovist_runtime::JoinHandle<void> accepting_;
  const std::string base_;
  const std::uint16_t port_;
};

}  // namespace ovist_desktop::cloud::media
