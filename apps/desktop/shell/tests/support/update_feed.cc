// The test key over OpenSSL, tarballs through libarchive's writer, and the feed over Beast and
// Asio's TLS stream, synchronously, each connection on a thread of its own.
#include "update_feed.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "framework/base64.h"
#include "loopback.h"
#include "test_ca.h"

namespace ovist_desktop::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

TestSigningKey::TestSigningKey() {
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  unsigned char id[8];
  if (!key_ || RAND_bytes(id, sizeof id) != 1) throw std::runtime_error("cannot make the test signing key");
  key_id_.assign(reinterpret_cast<const char*>(id), sizeof id);
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(key_); }

std::string TestSigningKey::public_key() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(key_, raw, &size);
  std::string id_text;
  // The id is printed from its last byte to its first, as a little-endian number: bytes 01 02 ...
  // 08 give 0807060504030201. The encoded line below keeps the stored order.
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) id_text += fmt::format("{:02X}", static_cast<unsigned char>(*it));
  // Encodes 42 bytes: the two-letter algorithm tag, the 8-byte id and the 32-byte raw key. The
  // finished two-line text is then encoded once more as a whole.
  const std::string line = framework::base64("Ed" + key_id_ + std::string(reinterpret_cast<const char*>(raw), size));
  return framework::base64(fmt::format("untrusted comment: minisign public key {}\n{}\n", id_text, line));
}

std::string TestSigningKey::raw_sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t size = sizeof sig;
  // No digest is named because Ed25519 hashes internally. OpenSSL signs with it only in one shot,
  // so the whole message goes to a single EVP_DigestSign call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
  EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(sig), size);
}

std::string TestSigningKey::sign(std::string_view bytes, bool prehashed) const {
  return sign_with_comment(bytes, "timestamp:1700000000\tfile:package.tar.gz", prehashed);
}

std::string TestSigningKey::release_comment(std::string_view version, std::string_view channel, std::string_view platform) {
  return fmt::format("timestamp:1767225600\tfile:halvane-{}-{}.tar.gz\thalvane {} {} {}", version, platform, version, channel, platform);
}

std::string TestSigningKey::sign_release(std::string_view bytes, std::string_view version, std::string_view channel, std::string_view platform) const {
  return sign_with_comment(bytes, release_comment(version, channel, platform));
}

std::string TestSigningKey::sign_with_comment(std::string_view bytes, std::string_view comment, bool prehashed) const {
  std::string message(bytes);
  // Prehashing signs the 64-byte BLAKE2b-512 digest in place of the bytes themselves. The tag
  // chosen below must match this choice, since it tells a verifier which of the two was signed.
  if (prehashed) {
    unsigned char digest[64];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_blake2b512(), nullptr);
    message.assign(reinterpret_cast<const char*>(digest), size);
  }
  const std::string sig = raw_sign(message);
  // The second signature covers the 64 raw bytes of the first plus the comment, so changing the
  // comment or moving it to another signature breaks verification.
  const std::string global = raw_sign(sig + std::string(comment));
  return framework::base64(fmt::format("untrusted comment: signature from a test key\n{}\ntrusted comment: {}\n{}\n",
                                       framework::base64((prehashed ? "ED" : "Ed") + key_id_ + sig), comment, framework::base64(global)));
}

std::string tarball(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive hands each compressed block to this callback, which appends it to `out`. Returning
  // the full size reports the block as consumed. `out` must stay in place until the archive is
  // closed.
  archive_write_open(
      a, &out, nullptr,
      +[](archive*, void* data, const void* buffer, std::size_t size) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.body.size()));
        break;
      case TarEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      // A hard link is written as a regular file entry with a link target. It gets no size and its
      // body is ignored, because the data belongs to the entry it names.
      case TarEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
      case TarEntry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    // The header goes first, as it carries the size set above; the data written after it must
    // match that size.
    archive_write_header(a, entry);
    if (e.kind == TarEntry::Kind::file && !e.body.empty()) archive_write_data(a, e.body.data(), e.body.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the gzip stream into `out`, so it has to
  // come before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

updater::platform::InstallFolder make_install_folder(const std::filesystem::path& root) {
  write(root / "0.1.2" / "halvane", "old");
  write(root / "0.1.2" / "uninstall", "#!/bin/sh\n");
  // The target is relative to the link's own folder, so `current` resolves to {root}/0.1.2
  // wherever the root lies.
  std::filesystem::create_directory_symlink("0.1.2", root / "current");
  return *updater::platform::install_folder(root / "0.1.2" / "halvane");
}

std::filesystem::path make_install_prefix(const std::filesystem::path& prefix) {
  namespace fs = std::filesystem;
  const fs::path root = prefix / "lib" / "halvane";
  make_install_folder(root);
  for (const char* file : {"ovist-recorder", "ovist-media.so", "ovist-steam-ticket", "packs/cs2/pack.json"}) write(root / "0.1.2" / file, "old");
  fs::create_directories(prefix / "bin");
  // Resolved from {prefix}/bin, this leads through `current` to lib/halvane/0.1.2/halvane, so
  // repointing `current` changes what bin/halvane starts.
  fs::create_symlink("../lib/halvane/current/halvane", prefix / "bin" / "halvane");
  return prefix / "bin" / "halvane";
}

std::string marker_package(const std::filesystem::path& marker) {
  const std::string m = marker.string();
  // The arguments go to a .part file that is then renamed, so a test that sees the marker sees all
  // of it. The .program file is written earlier and is there by then. Arguments `--a b` give
  // "--a|b|"; with none, printf still writes a single "|".
  return tarball({{"halvane", "#!/bin/sh\nprintf '%s' \"$0\" > '" + m + ".program'\nprintf '%s|' \"$@\" > '" + m + ".part' && mv '" + m + ".part' '" + m + "'\n"},
                  {"share/readme", "the new version"}});
}

UpdateFeed::UpdateFeed() {
  const auto certs = ovist_recorder::testing::stand_in::make_test_certificates({"127.0.0.1"});
  ca_file_ = dir_ / "ca.pem";
  write(ca_file_, certs.ca_pem);
  cert_pem_ = certs.server_pem;
  key_pem_ = certs.server_key_pem;
  listener_ = loopback_listener(port_);
  // The thread starts last because run() and answer() read the listener and the PEM texts without
  // the lock; these must be set beforehand and not change afterwards.
  thread_ = std::thread([this] { run(); });
}

UpdateFeed::~UpdateFeed() {
  // Set before the shutdown that wakes accept4, so that run() sees the flag when the call fails
  // and returns instead of trying again.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // Once the accepting thread has ended, no further thread can be added to answering_, so the list
  // taken below is complete.
  thread_.join();
  std::vector<std::thread> answering;
  {
    std::lock_guard g(m_);
    // With no holds left, the wait condition in answer() is met and held requests finish without
    // using up their limit.
    holding_.clear();
    // The threads are moved out and joined without the lock, since answer() needs m_ to finish;
    // joining under it would deadlock.
    answering = std::move(answering_);
  }
  changed_.notify_all();
  for (auto& t : answering) t.join();
}

std::string UpdateFeed::endpoint() const { return url("/{channel}/latest.json"); }
std::string UpdateFeed::url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

void UpdateFeed::release(const std::string& channel, std::string manifest) {
  std::lock_guard g(m_);
  if (manifest.empty()) releases_.erase(channel);
  else releases_[channel] = std::move(manifest);
}

void UpdateFeed::serve(const std::string& path, std::string bytes, int status) {
  std::lock_guard g(m_);
  files_[path] = {status, std::move(bytes)};
}

// Doubled braces are literal ones for fmt. The values go in unescaped, so they must not contain
// quotes or backslashes. The Windows entry points at another path, which shows up in seen() if a
// client picks the wrong platform.
std::string UpdateFeed::manifest(std::string_view version, std::string_view path, std::string_view signature) const {
  return fmt::format(R"({{"version":"{}","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z","platforms":{{"windows-x86_64":{{"url":"{}","signature":"x"}},"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                     version, url("/elsewhere.msi"), url(path), signature);
}

std::vector<std::string> UpdateFeed::seen() {
  std::lock_guard g(m_);
  return seen_;
}

// Only requests that reach the check in answer() after this call are held, so set the hold before
// the client starts.
void UpdateFeed::hold(const std::string& path, std::chrono::seconds limit) {
  std::lock_guard g(m_);
  holding_[path] = limit;
}

void UpdateFeed::let_go(const std::string& path) {
  {
    std::lock_guard g(m_);
    holding_.erase(path);
  }
  // Held answers and callers of held() wait on the same condition variable, so all are woken and
  // each checks its own condition.
  changed_.notify_all();
}

bool UpdateFeed::held(const std::string& path) {
  std::unique_lock g(m_);
  // Returns at once if a request is already waiting. One that was let go or reached its limit has
  // left waiting_ and no longer counts.
  return changed_.wait_for(g, std::chrono::seconds(20), [&] { return waiting_.contains(path); });
}

void UpdateFeed::run() {
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard g(m_);
    // The descriptor is copied into the thread, which then owns it. Finished threads stay in the
    // list until the destructor joins them.
    answering_.emplace_back([this, fd] { answer(fd); });
  }
}

void UpdateFeed::answer(int fd) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain(asio::buffer(cert_pem_));
  tls.use_private_key(asio::buffer(key_pem_), asio::ssl::context::pem);
  // A client that stalls can't hold the feed for long.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  asio::ip::tcp::socket socket(io);
  // From here the socket owns the descriptor, so the early returns below close the connection too.
  socket.assign(asio::ip::tcp::v4(), fd);
  asio::ssl::stream<asio::ip::tcp::socket&> stream(socket, tls);
  beast::error_code ec;
  stream.handshake(asio::ssl::stream_base::server, ec);
  if (ec) return;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(stream, buffer, req, ec);
  if (ec) return;
  const std::string target(req.target());
  // Anything that matches neither a served path nor a channel's manifest keeps this 404.
  http::response<http::string_body> res{http::status::not_found, 11};
  {
    std::unique_lock g(m_);
    // Recorded before any hold, so seen() already lists a request that is still waiting for its
    // answer.
    seen_.push_back(target);
    if (const auto held = holding_.find(target); held != holding_.end()) {
      // The limit is copied because let_go() can erase the map entry while the wait has released
      // the lock.
      const auto held_for = held->second;
      const auto waiting = waiting_.insert(target);
      changed_.notify_all();
      changed_.wait_for(g, held_for, [&] { return !holding_.contains(target); });
      // Erasing by iterator removes just this request's entry; another one waiting for the same
      // path stays counted.
      waiting_.erase(waiting);
    }
    // For "/stable/latest.json" the second slash is at 7, the rest from there is "/latest.json",
    // and the 6 characters after the first slash name the channel. The lookup comes after the
    // wait, so content set during a hold is what gets answered.
    const auto slash = target.find('/', 1);
    if (auto it = files_.find(target); it != files_.end()) {
      res.result(static_cast<http::status>(it->second.first));
      res.set(http::field::content_type, "application/gzip");
      res.body() = it->second.second;
    } else if (slash != std::string::npos && target.substr(slash) == "/latest.json") {
      auto release = releases_.find(target.substr(1, slash - 1));
      if (release == releases_.end()) {
        res.result(http::status::no_content);
      } else {
        res.result(http::status::ok);
        res.set(http::field::content_type, "application/json");
        res.body() = release->second;
      }
    }
  }
  // Sets the length headers from the body, so it must follow the choice of answer. The body is a
  // copy, which lets the write run without the lock.
  res.prepare_payload();
  res.keep_alive(false);
  http::write(stream, res, ec);
  stream.shutdown(ec);
}

}  // namespace ovist_desktop::testing
