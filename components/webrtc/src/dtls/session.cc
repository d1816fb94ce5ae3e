// The DTLS session: OpenSSL writes records into a memory BIO; each record (13-byte header and
// its length) leaves as a datagram of its own, so a peer that reads one record a datagram keeps up.
#include "dtls/session.h"

#include <openssl/err.h>

namespace ovist_webrtc::dtls {
namespace {
// Runs one DTLS association with no socket of its own. receive() writes a datagram into the input
// BIO and lets OpenSSL advance the handshake or decrypt from it; drain() then cuts what OpenSSL
// wrote to the output BIO into records and queues them for poll_datagram(). status_ decides what
// each call may do: it goes from idle through handshaking to connected and ends in failed or
// closed. Output reaches the queue only through drain(), so a call that makes OpenSSL write has to
// be followed by it.
constexpr std::size_t kRecordHeader = 13;
// A DTLS record holds at most 16384 bytes of plaintext, so one SSL_read can take a whole record
// into a buffer of this size.
constexpr std::size_t kReadChunk = 16384 + 256;
}  // namespace

std::expected<std::unique_ptr<Session>, Error> Session::create(std::shared_ptr<const Identity> identity, bool client,
                                                               std::vector<Fingerprint> expected) {
  // openssl_error() reports the oldest queued error, and SSL_get_error() also looks at this
  // thread's queue, so leftovers of earlier calls are cleared before each group of OpenSSL calls.
  ERR_clear_error();
  SSL* ssl = SSL_new(identity->context());
  if (!ssl) return std::unexpected(Error::crypto(openssl_error("making a DTLS session")));
  // The constructor is private, which rules out std::make_unique. The new Session owns ssl from
  // here on.
  return std::unique_ptr<Session>(new Session(ssl, client, std::move(expected), std::move(identity)));
}

Session::Session(SSL* ssl, bool client, std::vector<Fingerprint> expected, std::shared_ptr<const Identity> identity)
    : ssl_(ssl),
      in_(BIO_new(BIO_s_mem())),
      out_(BIO_new(BIO_s_mem())),
      client_(client),
      expected_(std::move(expected)),
      identity_(std::move(identity)),
      read_buffer_(kReadChunk) {
  // An empty input BIO means "no datagram yet", not the end of the stream.
  BIO_set_mem_eof_return(in_, -1);
  // Ownership of both BIOs passes to ssl_. in_ and out_ are only borrowed afterwards, and SSL_free
  // in the destructor releases them too.
  SSL_set_bio(ssl_, in_, out_);
  // A memory BIO knows nothing of the network path, so the size limit has to be given to OpenSSL
  // by hand.
  SSL_set_mtu(ssl_, kMtu);
  DTLS_set_link_mtu(ssl_, kMtu);
  if (client_) SSL_set_connect_state(ssl_);
  else SSL_set_accept_state(ssl_);
}

Session::~Session() { SSL_free(ssl_); }

// Records the reason and the final status but moves no output, so callers that want a pending
// alert sent call drain() themselves.
void Session::fail(std::string why) {
  status_ = Status::failed;
  failure_ = std::move(why);
}

void Session::start() {
  if (status_ != Status::idle) return;
  status_ = Status::handshaking;
  if (!client_) return;
  ERR_clear_error();
  const int r = SSL_do_handshake(ssl_);
  // WANT_READ is the expected result: the hello has been written and OpenSSL now waits for the
  // server's answer.
  if (r <= 0 && SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) fail(openssl_error("starting the DTLS handshake"));
  drain();
}

// Holds only if every expected digest equals the certificate's digest under that entry's own
// algorithm. A missing certificate or a digest that cannot be computed counts as a mismatch.
bool Session::peer_matches() {
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (!peer) return false;
  bool all = true;
  for (const auto& f : expected_) {
    const auto digest = digest_of(peer, f.algorithm);
    all = all && digest && *digest == f.digest;
  }
  // SSL_get1 hands over a reference of its own, so the loop runs to its end without an early
  // return and the reference is released here.
  X509_free(peer);
  return all;
}

std::expected<void, Error> Session::receive(std::span<const std::uint8_t> datagram,
                                            const std::function<void(std::span<const std::uint8_t>)>& data) {
  if (status_ == Status::failed) return std::unexpected(Error::refused(Refusal::dtls_after_failure));
  if (status_ == Status::closed) return std::unexpected(Error::closed());
  if (status_ == Status::idle) status_ = Status::handshaking;  // the server's first hello
  ERR_clear_error();
  BIO_write(in_, datagram.data(), static_cast<int>(datagram.size()));
  if (status_ == Status::handshaking) {
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) {
      // The certificate is compared before the status becomes connected, so the read loop below is
      // never reached for a peer that does not match.
      if (peer_matches()) {
        status_ = Status::connected;
      } else {
        fail("the viewer's certificate does not match the offer's fingerprint");
        drain();
        return std::unexpected(Error::dtls(failure_));
      }
    } else if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
      fail(openssl_error("the DTLS handshake"));
      drain();
      return std::unexpected(Error::dtls(failure_));
    }
  }
  // A separate test, not an else: the datagram that completes the handshake may carry application
  // data behind it, which is read in the same call.
  if (status_ == Status::connected) {
    for (;;) {
      const int n = SSL_read(ssl_, read_buffer_.data(), static_cast<int>(read_buffer_.size()));
      if (n > 0) {
        data(std::span<const std::uint8_t>(read_buffer_.data(), static_cast<std::size_t>(n)));
        continue;
      }
      const int e = SSL_get_error(ssl_, n);
      // The input BIO is used up, which is the normal way out of the loop.
      if (e == SSL_ERROR_WANT_READ) break;
      // The peer sent close_notify. This is an orderly end, so the call still returns success.
      if (e == SSL_ERROR_ZERO_RETURN) {
        status_ = Status::closed;
        break;
      }
      fail(openssl_error("reading DTLS"));
      drain();
      return std::unexpected(Error::dtls(failure_));
    }
  }
  drain();
  // Whatever is left of the datagram (a record of another epoch, say) is not kept for the next.
  // (A reset clears the BIO's whole buffer, so only one with something left gets one.)
  if (BIO_ctrl_pending(in_) > 0) BIO_reset(in_);
  return {};
}

std::expected<void, Error> Session::send(std::span<const std::uint8_t> data) {
  if (status_ != Status::connected) return std::unexpected(Error::dtls("the handshake has not finished"));
  ERR_clear_error();
  const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  // A failed write ends the whole session, not just this message.
  if (n <= 0) {
    fail(openssl_error("writing DTLS"));
    return std::unexpected(Error::dtls(failure_));
  }
  drain();
  return {};
}

void Session::handle_timeout() {
  if (status_ != Status::handshaking && status_ != Status::connected) return;
  ERR_clear_error();
  // A call before the timer has run out returns 0 and changes nothing; only a negative result is a
  // failure.
  if (DTLSv1_handle_timeout(ssl_) < 0) fail(openssl_error("retransmitting the DTLS handshake"));
  drain();
}

std::optional<std::chrono::microseconds> Session::timeout() const {
  if (status_ != Status::handshaking && status_ != Status::connected) return std::nullopt;
  timeval tv{};
  if (DTLSv1_get_timeout(ssl_, &tv) != 1) return std::nullopt;
  // For example, 1 s and 500000 us come back as 1500000 us.
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

void Session::drain() {
  const auto pending = BIO_ctrl_pending(out_);
  if (pending == 0) return;
  // The buffer only grows, so later calls reuse it; the span below covers just the n bytes read
  // now.
  if (drained_.size() < pending) drained_.resize(pending);
  const int n = BIO_read(out_, drained_.data(), static_cast<int>(pending));
  if (n <= 0) return;
  const std::span<const std::uint8_t> bytes(drained_.data(), static_cast<std::size_t>(n));
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t size = bytes.size() - at;
    // Bytes 11 and 12 of the header hold the body length, high byte first: 0x01 0x20 gives 13 +
    // 288 = 301 bytes. The minimum keeps a length from reaching past the end, and a rest shorter
    // than a header leaves as it is.
    if (size >= kRecordHeader) size = std::min(size, kRecordHeader + ((std::size_t{bytes[at + 11]} << 8) | bytes[at + 12]));
    const auto record = bytes.subspan(at, size);
    datagrams_.emplace_back(record.begin(), record.end());
    at += size;
  }
}

std::optional<std::vector<std::uint8_t>> Session::poll_datagram() {
  if (datagrams_.empty()) return std::nullopt;
  auto d = std::move(datagrams_.front());
  datagrams_.pop_front();
  return d;
}

void Session::close() {
  if (status_ == Status::connected) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    drain();
  }
  // A failed session stays failed, so receive() goes on reporting the failure and not a plain
  // close. Datagrams already queued can still be polled.
  if (status_ != Status::failed) status_ = Status::closed;
}

}  // namespace ovist_webrtc::dtls
