// The Cloud state's reads and writes of the session, and what the origin opens for the pages.
#include "cloud/cloud.h"

#include <fmt/format.h>

#include "cloud/origin.h"
#include "context/config.h"
#include "protocol/json.h"

namespace ovist_desktop::cloud {

namespace json = ovist_protocol::json;

std::string to_json(const StoredSession& s, std::optional<std::string_view> media_origin) {
  // Doubled braces are fmt's escape for literal ones. An absent token or media origin becomes a
  // bare null, not a quoted string.
  return fmt::format(R"({{"url":{},"token":{},"deviceName":{},"mediaOrigin":{}}})", json::to_json(s.url),
                     s.token ? json::to_json(*s.token) : "null", json::to_json(s.device_name),
                     media_origin ? json::to_json(std::string(*media_origin)) : "null");
}

std::string store_failed(std::string_view detail) { return fmt::format("the credential store failed: {}", detail); }

std::expected<StoredSession, std::string> Cloud::session() {
  auto token = store_->get(url_);
  // Only a failed read ends here; whatever the store did return goes on into the session's
  // optional token.
  if (!token) return std::unexpected(token.error());
  return StoredSession{url_, std::move(*token), device_name()};
}

std::expected<void, std::string> Cloud::forget() { return store_->remove(url_); }

void Cloud::replace_pending(ovist_runtime::oneshot::Sender<int> cancel) {
  // Declared outside the locked block, so the replaced sender is destroyed after the mutex is
  // released and whatever its end wakes never runs under the lock.
  std::optional<ovist_runtime::oneshot::Sender<int>> old;
  {
    std::lock_guard guard(pending_lock_);
    old = std::exchange(pending_, std::move(cancel));
  }
}

void Cloud::cancel_pending() {
  std::optional<ovist_runtime::oneshot::Sender<int>> old;
  std::lock_guard guard(pending_lock_);
  // The exchange leaves `pending_` empty, which a plain move out of the optional would not. `old`
  // was declared before the guard, so it is destroyed after the unlock.
  old = std::exchange(pending_, std::nullopt);
}

std::shared_ptr<Cloud> make_cloud(std::string_view builtin_origin, const std::function<void(std::string_view)>& say) {
  auto origin = cloud_origin(builtin_origin);
  if (!origin) {
    // A build without a cloud and no OVIST_CLOUD_URL has none to turn off: nothing to say.
    const auto given = trimmed_utf8(origin.error().candidate);
    // Silent only when the candidate trims to an empty string; one for which trimmed_utf8 gives
    // nothing is still reported.
    if (!given || !given->empty()) say(fmt::format("Halvane Cloud is off: {}", origin.error().message()));
    return nullptr;
  }
  std::shared_ptr<SessionStore> store;
  if (auto system = open_system_session_store()) {
    store = std::move(*system);
  } else {
    say(fmt::format("keeping the Halvane Cloud session in memory only: {}", system.error()));
    // The cloud stays on without a system store, but the session then lasts no longer than this
    // process.
    store = std::make_shared<MemorySessionStore>();
  }
  HttpClient client(HttpOptions{fmt::format("{}/{}", context::kPackageName, context::kVersion), std::chrono::seconds(20)});
  return std::make_shared<Cloud>(std::move(*origin), std::move(store), std::move(client));
}

framework::Capability grant_cloud_origin(std::string_view origin) {
  const std::string o(origin);
  // Everything from the first colon on is kept, so an https origin on port 8443 becomes wss with
  // the same host and port; any other scheme becomes ws. The origin must hold a colon, or substr
  // throws.
  const std::string ws = (o.starts_with("https:") ? "wss" : "ws") + o.substr(o.find(':'));
  return framework::Capability{"ovist-cloud", {"main"}, {{"http:default", {o + "/*"}}, {"websocket:default", {ws + "/*"}}}};
}

void extend_csp(context::Policy& policy, std::string_view origin) {
  for (auto directive : {"connect-src", "img-src", "media-src"}) policy.add(directive, origin);
}

void extend_media_csp(context::Policy& policy, std::string_view media_origin) {
  for (auto directive : {"img-src", "media-src"}) policy.add(directive, media_origin);
}

}  // namespace ovist_desktop::cloud
