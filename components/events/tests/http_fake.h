// A loopback HTTP or HTTPS server for the sources' tests: answers the requests with a script of
// replies (the last one repeated) and keeps the request heads it read. HTTPS serves a
// self-signed certificate made here.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <istream>
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovist_events::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A self-signed certificate (P-256) in PEM, issued to `common_name`, with its key.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;

  // Fills in the certificate, signs it with its own key and writes both as PEM through one memory
  // BIO. The OpenSSL objects are freed here, so the result holds only strings.
  static TestCertificate make(const std::string& common_name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // Versions count from zero, so 2 means X.509 v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Starts an hour in the past, so a small clock difference can't make the certificate not yet
    // valid; it expires 24 hours after now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    // Issuer equal to subject is what makes it self-signed. The signature covers all these fields,
    // so signing has to come last.
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    TestCertificate out;
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    out.cert_pem = drain(b);
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    out.key_pem = drain(b);
    BIO_free(b);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
  }

  void write_cert(const std::filesystem::path& path) const { std::ofstream(path) << cert_pem; }

 private:
  // The pointer leads into the BIO's own memory, so the bytes are copied before the reset. The
  // reset empties the BIO, which keeps the certificate out of the key's text.
  static std::string drain(BIO* b) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    (void)BIO_reset(b);
    return out;
  }
};

struct FakeReply {
  int status = 200;
  std::string body;
};

class HttpFake {
 public:
  // Plain HTTP with `tls` null.
  HttpFake(std::string reply_body, const TestCertificate* tls = nullptr, std::string content_type = "application/json")
      : HttpFake(std::vector<FakeReply>{FakeReply{200, std::move(reply_body)}}, tls, std::move(content_type)) {}
  // The n-th request gets the n-th reply; the last one answers every later request.
  HttpFake(std::vector<FakeReply> script, const TestCertificate* tls = nullptr, std::string content_type = "application/json")
      : script_(std::move(script)), type_(std::move(content_type)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    if (tls) {
      ssl_.emplace(asio::ssl::context::tls_server);
      ssl_->use_certificate(asio::buffer(tls->cert_pem), asio::ssl::context::pem);
      ssl_->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
    // Started last, because `serve` uses the acceptor, the script and `ssl_` at once. The acceptor
    // already listens, so a client that connects before the thread runs waits in the backlog.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpFake() {
    // The order matters: `accept` blocks until someone connects, so the flag is set first and the
    // connection then wakes the thread, which sees the flag and leaves the loop. Only then can the
    // join return.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  template <class Stream>
  void answer(Stream& s) {
    asio::streambuf in;
    boost::system::error_code ec;
    // May read past the blank line into a body, which is why the stored head is cut at that line
    // below.
    asio::read_until(s, in, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
    FakeReply r;
    {
      std::lock_guard lock(m_);
      // The number of requests kept so far is the index, so this must run before the `push_back`.
      // With two replies the third request gives min(2, 1) = 1, the last one again. An empty
      // script answers 200 with no body.
      r = script_.empty() ? FakeReply{} : script_[std::min(requests_.size(), script_.size() - 1)];
      requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(r.status) + " Scripted\r\nContent-Type: " + type_ +
                              "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
    asio::write(s, asio::buffer(reply), ec);
  }

  // Handles one connection at a time, and one request on each, which agrees with the `Connection:
  // close` in the reply.
  void serve() {
    while (!stopping_) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) break;
      if (ssl_) {
        asio::ssl::stream<tcp::socket&> tls(socket, *ssl_);
        // A client that refuses the certificate ends here: it uses up no reply, leaves no entry in
        // `requests_`, and the loop goes on to the next connection.
        tls.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) {
          answer(tls);
          tls.shutdown(ec);
        }
      } else {
        answer(socket);
      }
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  std::vector<FakeReply> script_;
  std::string type_;
  // Declared before the acceptor, which is built from it and must be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<asio::ssl::context> ssl_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex m_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace ovist_events::testing
