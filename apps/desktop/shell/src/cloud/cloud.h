// The managed state `Cloud`: the run's cloud origin, its session store, the sign-in's HTTP
// client and the handle of the sign-in waiting for the browser. Made once at start-up when an
// origin settles; shared by the commands, the sign-in task and the media scheme. Any thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_client.h"
#include "cloud/session_store.h"
#include "context/policy.h"
#include "framework/access.h"
#include "runtime/oneshot.h"

namespace ovist_desktop::cloud {

struct StoredSession {
  std::string url;
  std::optional<std::string> token;
  std::string device_name;
};
// The `cloud_session` answer: {"url":…,"token":… or null,"deviceName":…,"mediaOrigin":… or null},
// where `mediaOrigin` is the shell's loopback media address of this run.
std::string to_json(const StoredSession& s, std::optional<std::string_view> media_origin = std::nullopt);

// "the credential store failed: {}"
std::string store_failed(std::string_view detail);

class Cloud {
 public:
  Cloud(std::string url, std::shared_ptr<SessionStore> store, HttpClient client)
      : url_(std::move(url)), store_(std::move(store)), client_(std::move(client)) {}

  const std::string& url() const { return url_; }
  SessionStore& store() { return *store_; }
  const HttpClient& client() const { return client_; }

  // A fresh reading of the store each call; the store's failure text otherwise.
  std::expected<StoredSession, std::string> session();
  std::expected<void, std::string> forget();

  // Puts the cancel handle of a new sign-in in place; the one it replaces is dropped, which
  // ends that sign-in's wait.
  void replace_pending(ovist_runtime::oneshot::Sender<int> cancel);
  // Drops the pending cancel handle, if any.
  void cancel_pending();

 private:
  const std::string url_;
  std::shared_ptr<SessionStore> store_;
  HttpClient client_;
  std::mutex pending_lock_;
  std::optional<ovist_runtime::oneshot::Sender<int>> pending_;
};

// Settles the origin and the store as start-up does; the lines for standard error go to `say`.
// Nothing when the cloud is off.
std::shared_ptr<Cloud> make_cloud(std::string_view builtin_origin, const std::function<void(std::string_view)>& say);

// The capability `ovist-cloud`: `main` may use the HTTP plug-in on "{origin}/*" and the
// WebSocket plug-in on the origin's ws(s) form.
framework::Capability grant_cloud_origin(std::string_view origin);

// connect-src, img-src and media-src each list the origin once.
void extend_csp(context::Policy& policy, std::string_view origin);
// img-src and media-src each list the shell's loopback media origin once; the page never fetches
// from it.
void extend_media_csp(context::Policy& policy, std::string_view media_origin);

}  // namespace ovist_desktop::cloud
