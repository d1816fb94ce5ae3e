// One DTLS 1.2 association over memory BIOs: datagrams in, records out one to a datagram, the
// handshake's retransmissions driven from outside (DTLSv1_get_timeout and DTLSv1_handle_timeout),
// records of at most 1200 bytes. The peer's certificate must hash to every fingerprint the offer
// gave, or the session fails before any application data. One thread at a time.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dtls/identity.h"
#include "webrtc/error.h"
#include "webrtc/sdp.h"

namespace ovist_webrtc::dtls {

inline constexpr std::size_t kMtu = 1200;

class Session {
 public:
  enum class Status { idle, handshaking, connected, failed, closed };

  static std::expected<std::unique_ptr<Session>, Error> create(std::shared_ptr<const Identity> identity, bool client,
                                                              std::vector<Fingerprint> expected);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool client() const { return client_; }
  // The client sends its hello; the server waits for one. Once only.
  void start();
  // One received datagram; each piece of application data it carried goes to `data`, in order,
  // its bytes valid during the call only.
  std::expected<void, Error> receive(std::span<const std::uint8_t> datagram,
                                     const std::function<void(std::span<const std::uint8_t>)>& data);
  std::expected<void, Error> send(std::span<const std::uint8_t> data);
  void handle_timeout();
  // Time left until handle_timeout is due, while the handshake needs it.
  std::optional<std::chrono::microseconds> timeout() const;
  std::optional<std::vector<std::uint8_t>> poll_datagram();
  Status status() const { return status_; }
  const std::string& failure() const { return failure_; }
  // close_notify, when connected.
  void close();

 private:
  Session(SSL* ssl, bool client, std::vector<Fingerprint> expected, std::shared_ptr<const Identity> identity);
  void drain();
  void fail(std::string why);
  bool peer_matches();

  SSL* ssl_;
  BIO* in_;
  BIO* out_;
  bool client_;
  std::vector<Fingerprint> expected_;
  std::shared_ptr<const Identity> identity_;
  Status status_ = Status::idle;
  std::string failure_;
  std::deque<std::vector<std::uint8_t>> datagrams_;
  // Reused for every read, so that a datagram costs no buffer of its own.
  std::vector<std::uint8_t> read_buffer_;
  std::vector<std::uint8_t> drained_;
};

}  // namespace ovist_webrtc::dtls
