// This run's DTLS identity: a P-256 key with a self-signed certificate made once per process, the
// DTLS 1.2 context every connection's session is made from, and the certificate's SHA-256
// fingerprint for the answer. Any thread.
#pragma once

#include <openssl/ssl.h>

#include <expected>
#include <memory>

#include "webrtc/error.h"
#include "webrtc/sdp.h"

namespace ovist_webrtc::dtls {

class Identity {
 public:
  // Made on the first call; a failure is tried again on the next.
  static std::expected<std::shared_ptr<const Identity>, Error> get();

  Identity(SSL_CTX* context, Fingerprint fingerprint) : context_(context), fingerprint_(std::move(fingerprint)) {}
  ~Identity() { SSL_CTX_free(context_); }
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  SSL_CTX* context() const { return context_; }
  const Fingerprint& fingerprint() const { return fingerprint_; }

 private:
  SSL_CTX* context_;
  Fingerprint fingerprint_;
};

// The certificate's digest under the fingerprint's algorithm.
std::expected<std::vector<std::uint8_t>, Error> digest_of(X509* certificate, HashAlgorithm algorithm);
// The text of OpenSSL's oldest queued error, which it then clears.
std::string openssl_error(std::string_view what);

}  // namespace ovist_webrtc::dtls
