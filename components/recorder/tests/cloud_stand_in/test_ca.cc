// A throwaway certificate authority and one server certificate signed by it, made with OpenSSL
// for each stand-in that serves TLS: P-256 keys, a day of validity, the names as subject
// alternative names (IP addresses as IP entries).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <stdexcept>

#include "test_ca.h"

namespace ovist_recorder::testing::stand_in {

namespace {

// Builds a self-signed CA and a server certificate, then returns both with the server's key as PEM
// text. Each certificate goes through the same steps: key, new_cert for the common fields, issuer
// name, extensions and last the signature, which covers all that was set before it. Keys and
// certificates are held by the owning pointers below, so a failed check() that throws midway still
// frees them.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cannot make the test certificates: ") + what);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key");
  return key;
}

// Adds one extension from its text form. The context names issuer and subject, because a value
// such as "hash" is worked out from the subject's public key; new_cert has set that key by then.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension made here must still be freed; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Fills in what both certificates share. The issuer is left to the caller, who must set it before
// signing.
Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starts a minute back, so that a clock slightly behind doesn't find the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied out before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& names) {
  auto ca_key = new_key();
  auto ca = new_cert(ca_key.get(), "Halvane stand-in test CA", 1);
  // Issuer and subject are the same name, as a root certificate needs.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

  auto key = new_key();
  // The serial differs from the CA's 1, since both certificates have the same issuer.
  auto cert = new_cert(key.get(), names.empty() ? "stand-in" : names.front().c_str(), 2);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  std::string san;
  for (const auto& n : names) {
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(n, ec);
    if (!san.empty()) san += ",";
    san += (ec ? "DNS:" : "IP:") + n;
  }
  add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  if (!san.empty()) add_extension(cert.get(), ca.get(), NID_subject_alt_name, san.c_str());
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

  // The CA's key is not returned, so no further certificate can be signed by this CA.
  return TestCertificates{pem_of(ca.get()), pem_of(cert.get()), pem_of(key.get())};
}

}  // namespace ovist_recorder::testing::stand_in
