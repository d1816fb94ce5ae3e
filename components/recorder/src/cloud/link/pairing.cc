// Pairing and unlinking. The pairing request carries the code, the PC's name, its role and its
// device id; the cloud answers the device record it made (only its id is used) and the device
// token.
#include "recorder/cloud/link/pairing.h"

#include <fmt/format.h>

#include "protocol/api/url_scheme.h"
#include "protocol/cloud/device.h"
#include "protocol/json.h"
#include "protocol/settings/device_role.h"
#include "protocol/text/utf8.h"
#include "recorder/cloud/client/cloud_error.h"
#include "recorder/cloud/client/token_guard.h"
#include "recorder/cloud/link/link_status.h"
#include "recorder/cloud/link/snapshot.h"
#include "recorder/library/cloud_link.h"
#include "runtime/log.h"
#include "cloud/log_target.h"

namespace ovist_recorder::cloud {
namespace {

namespace json = ovist_protocol::json;
namespace bodies = ovist_protocol::api::bodies;
namespace st = ovist_protocol::status;
using ovist_protocol::api::CommandError;

constexpr auto kPairTimeout = std::chrono::seconds(30);

// JSON body of the pairing request. The role's default is a placeholder for construction;
// link_cloud fills in the handle's role.
struct PairRequest {
  std::string code;
  std::string name;
  ovist_protocol::settings::DeviceRole role = ovist_protocol::settings::DeviceRole::recorder;
  ovist_protocol::DeviceId device_id;
  static constexpr std::string_view kJsonName = "PairRequest";
  static constexpr auto fields() {
    using S = PairRequest;
    return json::fields(json::field("code", &S::code), json::field("name", &S::name), json::field("role", &S::role),
                        json::field("deviceId", &S::device_id));
  }
  bool operator==(const PairRequest&) const = default;
};

// A 4xx means the cloud refused what was sent, so the caller gets a bad request. Other statuses
// and a request without an answer become unavailable.
CommandError pairing_refused(const client::CloudError& error) {
  const auto* answered = error.answered();
  if (answered && answered->status >= 400 && answered->status <= 499) return CommandError::bad_request(error.display());
  return CommandError::unavailable(error.display());
}

CommandResult linked_reply(st::CloudLink link) { return ovist_protocol::api::ResponseBody(bodies::CloudLink{std::move(link)}); }

}  // namespace

// White space goes first, then all trailing slashes, so "host// " becomes "host". Request paths
// are appended with their own leading slash, and a kept one would double it.
std::string normalise_url(std::string_view url) {
  std::string_view out = ovist_protocol::text::trim_white_space(url);
  while (out.ends_with('/')) out.remove_suffix(1);
  return std::string(out);
}

// Nullopt means the URL is accepted. The scheme is judged on the normalised text, while the
// messages quote what the user typed.
std::optional<CommandError> check_url(std::string_view given, std::string_view normalised) {
  using ovist_protocol::api::UrlScheme;
  switch (ovist_protocol::api::url_scheme(normalised)) {
    case UrlScheme::https:
    case UrlScheme::loopback_http:
      return std::nullopt;
    case UrlScheme::plain_http:
      return CommandError::bad_request(fmt::format("{} must use https; plain http is only for a loopback host", given));
    case UrlScheme::other:
      break;
  }
  return CommandError::bad_request(fmt::format("{} is not an http(s) URL", given));
}

// Pairs with the cloud, stores the link, takes the snapshot if the clip list is synced, and only
// then publishes the link. The URL is checked before the lock, so a bad one is refused without
// waiting for another link command.
ovist_runtime::Task<CommandResult> link_cloud(std::shared_ptr<CloudHandle> cloud,
                                              ovist_protocol::api::commands::LinkCloud command) {
  const std::string url = normalise_url(command.url);
  if (auto refused = check_url(command.url, url)) co_return std::unexpected(std::move(*refused));

  auto held = co_await cloud->link_lock().acquire();
  // The lock is held until the coroutine ends, and this check has to follow it: of two link
  // commands at once, the second waits for the first and then gets the conflict instead of pairing
  // again.
  if (cloud->is_linked()) co_return std::unexpected(CommandError::conflict("this PC is already linked; unlink it first"));

  const PairRequest body{std::move(command.code), std::move(command.name), cloud->role(), cloud->device_id()};
  client::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v1/devices/pair", url);
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::to_json(body);
  request.timeout = kPairTimeout;
  // Sent through the plain HTTP client, since a CloudClient needs the token that this request is
  // meant to fetch.
  auto exchanged = co_await cloud->http().send(std::move(request));
  auto paired = client::read_json<ovist_protocol::cloud::PairedDevice>(std::move(exchanged));
  if (!paired) co_return std::unexpected(pairing_refused(paired.error()));
  // The PC keeps the device id it was created with and shows it in its status, so a record under
  // another id is refused before anything is stored.
  if (paired->device.id != cloud->device_id())
    co_return std::unexpected(CommandError::conflict("the cloud assigned another device id"));

  // Stored before set_link, so a link is not announced that the library failed to keep.
  auto stored = co_await library::cloud_link::store(cloud->library(), url, paired->token);
  if (!stored) co_return std::unexpected(CommandError::internal(stored.error().message()));
  if (cloud->sync_clip_list()) {
    // Has to finish before set_link: a watcher woken by the new link then finds the snapshot in
    // the change log.
    auto snapshot = co_await save_snapshot(cloud->library());
    if (!snapshot) co_return std::unexpected(CommandError::internal(snapshot.error().message()));
  }
  // The one URL serves for both the API and ingest. The token is moved away here, so this has to
  // follow the store above.
  cloud->set_link(LinkState{url, url, std::move(paired->token)});
  OVIST_LOG_INFO(kTarget, "linked to Halvane Cloud", {"device", cloud->device_id().to_string()});

  auto link = co_await current_link(cloud);
  // The event gets a copy, because the reply on the next line takes the view itself.
  send_link_changed(*cloud, link);
  co_return linked_reply(std::move(link));
}

ovist_runtime::Task<CommandResult> unlink_cloud(std::shared_ptr<CloudHandle> cloud) {
  auto held = co_await cloud->link_lock().acquire();
  // The stored link goes first. If that fails, the link in memory stays and the PC remains linked,
  // in step with its library.
  auto removed = co_await library::cloud_link::remove(cloud->library());
  if (!removed) co_return std::unexpected(CommandError::internal(removed.error().message()));
  // Also clears the offered icons and the sync time, so that the next link starts without them.
  cloud->set_link(std::nullopt);
  cloud->set_connected(false);
  const st::CloudLink unlinked{st::CloudLink::Unlinked{}};
  send_link_changed(*cloud, unlinked);
  co_return linked_reply(unlinked);
}

}  // namespace ovist_recorder::cloud
