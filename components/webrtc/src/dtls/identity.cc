// The per-run certificate: P-256, self-signed, valid from a day ago for 30 days; the peer's is
// checked against the offer's fingerprint rather than against any authority.
#include "dtls/identity.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <mutex>

#include "random.h"

namespace ovist_webrtc::dtls {
namespace {

// Makes the key and self-signed certificate this side shows in DTLS, and loads them into an
// OpenSSL context. Identity::get calls make when nothing is stored yet and then shares one object
// with all its callers. make also records the certificate's SHA-256 fingerprint through digest_of.
// Failures in OpenSSL become error text through openssl_error.
const EVP_MD* digest_md(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::sha256: return EVP_sha256();
    case HashAlgorithm::sha384: return EVP_sha384();
    case HashAlgorithm::sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

// The peer's certificate is self-signed: the chain is not judged here, the fingerprint is.
int accept_any(int, X509_STORE_CTX*) { return 1; }

std::expected<std::shared_ptr<const Identity>, Error> make() {
  // These owners free the key and certificate on every return; the context takes its own
  // references to both.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return std::unexpected(Error::crypto(openssl_error("making the DTLS key")));
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  const auto serial = random_u64();
  if (!cert || !serial) return std::unexpected(Error::crypto("making the DTLS certificate failed"));
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), *serial >> 1);
  // Starting a day back keeps the certificate valid for a peer whose clock runs somewhat behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("halvane"), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate requires.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // The signature covers the fields set above, so any further field must be set before this call.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    return std::unexpected(Error::crypto(openssl_error("signing the DTLS certificate")));

  // A raw pointer until Identity receives it at the end: each early return from here on has to
  // free it.
  SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
  if (!ctx) return std::unexpected(Error::crypto(openssl_error("making the DTLS context")));
  auto identity_ok = SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
                     SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
                     SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 &&
                     SSL_CTX_set_cipher_list(ctx, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                                  "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-SHA") == 1;
  if (!identity_ok) {
    SSL_CTX_free(ctx);
    return std::unexpected(Error::crypto(openssl_error("setting up the DTLS context")));
  }
  // With both flags a server also demands a certificate from the client, so there is one to
  // compare with the offer's fingerprint.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_any);
  // Stops OpenSSL from asking the transport for its MTU, so the MTU has to be set on the session
  // itself.
  SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU);
  auto digest = digest_of(cert.get(), HashAlgorithm::sha256);
  if (!digest) {
    SSL_CTX_free(ctx);
    return std::unexpected(digest.error());
  }
  return std::make_shared<const Identity>(ctx, Fingerprint{HashAlgorithm::sha256, std::move(*digest)});
}

}  // namespace

std::string openssl_error(std::string_view what) {
  // Reports the oldest queued error and drops the rest, so that a later failure is not described
  // by a stale entry.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fmt::format("{} failed", what);
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return fmt::format("{} failed: {}", what, text);
}

std::expected<std::vector<std::uint8_t>, Error> digest_of(X509* certificate, HashAlgorithm algorithm) {
  // Sized for the longest digest, then cut to the real one: 32 bytes for SHA-256.
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (X509_digest(certificate, digest_md(algorithm), out.data(), &size) != 1)
    return std::unexpected(Error::crypto(openssl_error("hashing a certificate")));
  out.resize(size);
  return out;
}

std::expected<std::shared_ptr<const Identity>, Error> Identity::get() {
  static std::mutex m;
  static std::shared_ptr<const Identity> made;
  // The lock lets concurrent first callers share one identity. A failure is not stored, so the
  // next call tries again.
  std::lock_guard lock(m);
  if (!made) {
    auto identity = make();
    if (!identity) return std::unexpected(identity.error());
    made = std::move(*identity);
  }
  return made;
}

}  // namespace ovist_webrtc::dtls
