// The update side of the shell's tests: a signing key made for the test (the release key's
// secret half never comes near them), gzip tarballs of chosen entries, and the update feed as
// an HTTPS server on 127.0.0.1 with a test CA, each connection on a thread of its own; an answer
// can be held back to see what the shell does meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "updater/platform/installer.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace ovist_desktop::testing {

// An Ed25519 key signing as minisign does.
class TestSigningKey {
 public:
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;
  // The base64 text of its minisign public key file.
  std::string public_key() const;
  // The base64 text of a minisign signature file for `bytes`: prehashed ("ED") or not ("Ed"),
  // with minisign's own trusted comment, which names no release.
  std::string sign(std::string_view bytes, bool prehashed = true) const;
  std::string sign_with_comment(std::string_view bytes, std::string_view trusted_comment, bool prehashed = true) const;
  // Signed as a release is: the trusted comment names it (release_comment).
  std::string sign_release(std::string_view bytes, std::string_view version, std::string_view channel = "stable",
                           std::string_view platform = "linux-x86_64") const;
  // "timestamp:1767225600\tfile:halvane-{version}-{platform}.tar.gz\thalvane {version} {channel} {platform}"
  static std::string release_comment(std::string_view version, std::string_view channel, std::string_view platform);

 private:
  std::string raw_sign(std::string_view message) const;
  EVP_PKEY* key_ = nullptr;
  std::string key_id_;  // 8 bytes
};

struct TarEntry {
  enum class Kind { file, folder, symlink, hardlink, fifo };
  TarEntry(std::string n, std::string b = {}, Kind k = Kind::file, std::string t = {}, int m = 0755)
      : name(std::move(n)), body(std::move(b)), kind(k), target(std::move(t)), mode(m) {}
  std::string name;
  std::string body;  // a file's bytes
  Kind kind;
  std::string target;  // a link's
  int mode;
};
std::string tarball(const std::vector<TarEntry>& entries);

// {root}/0.1.2 with `halvane` ("old") and the `uninstall` marker, the running version, and
// `current` linking to its folder.
updater::platform::InstallFolder make_install_folder(const std::filesystem::path& root);
inline updater::platform::InstallFolder make_install_folder(const TempDir& root) { return make_install_folder(root.path()); }

// An install in `prefix` as it is laid out: {prefix}/lib/halvane/0.1.2 with halvane,
// ovist-recorder, ovist-media.so, ovist-steam-ticket, the packs and the `uninstall` marker;
// {prefix}/lib/halvane/current linking to it; {prefix}/bin/halvane linking to current/halvane.
// Returns bin/halvane.
std::filesystem::path make_install_prefix(const std::filesystem::path& prefix);

// A package whose `halvane` writes its arguments, "|" after each, to `marker` when it runs, and
// the path it was started by to {marker}.program.
std::string marker_package(const std::filesystem::path& marker);

class UpdateFeed {
 public:
  UpdateFeed();
  ~UpdateFeed();
  UpdateFeed(const UpdateFeed&) = delete;
  UpdateFeed& operator=(const UpdateFeed&) = delete;

  // "https://127.0.0.1:{port}/{channel}/latest.json", the template a build names.
  std::string endpoint() const;
  std::string url(std::string_view path) const;
  // The test CA's certificate, for SSL_CERT_FILE.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // /{channel}/latest.json answers this manifest; without one (or with an empty one), 204.
  void release(const std::string& channel, std::string manifest);
  // `path` serves these bytes with `status`, before any release.
  void serve(const std::string& path, std::string bytes, int status = 200);
  // A manifest of `version` whose linux-x86_64 package is at `path`.
  std::string manifest(std::string_view version, std::string_view path, std::string_view signature) const;

  // The request targets, in order.
  std::vector<std::string> seen();

  // Requests for `path` wait (up to `limit`) until let_go(path) before they are answered.
  void hold(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(20));
  void let_go(const std::string& path);
  // Whether a request for `path` arrives and waits, within 20 s.
  bool held(const std::string& path);

 private:
  void run();
  void answer(int fd);

  TempDir dir_;
  std::filesystem::path ca_file_;
  std::string cert_pem_, key_pem_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::map<std::string, std::string> releases_;                 // m_
  std::map<std::string, std::pair<int, std::string>> files_;  // m_
  std::vector<std::string> seen_;                               // m_
  std::map<std::string, std::chrono::seconds> holding_;         // m_
  std::multiset<std::string> waiting_;                          // m_
  std::condition_variable changed_;                             // m_
  std::vector<std::thread> answering_;                          // m_
  std::thread thread_;
};

}  // namespace ovist_desktop::testing
