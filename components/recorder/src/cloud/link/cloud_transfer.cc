// The cloud transfer request: the push, one POST, and the cloud's answer as a command's.
#include "recorder/cloud/link/cloud_transfer.h"

#include <fmt/format.h>

#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/sync/push.h"

namespace ovist_recorder::cloud {
namespace {

namespace pl = ovist_protocol::library;
namespace client = ::ovist_recorder::cloud::client;
using ovist_protocol::api::CommandError;

constexpr std::string_view kNeedsCloud = "moving clips between PCs needs Halvane Cloud";

// A refusal by status; a request that never got an answer is unavailable.
CommandError from_cloud(const client::CloudError& error) {
  auto text = error.display();
  const auto* answered = error.answered();
  if (!answered) return CommandError::unavailable(std::move(text));
  // 409 and 404 are picked out before the general 4xx range, which would otherwise turn them into
  // bad requests. So 422 becomes a bad request, and 503 falls through to unavailable.
  if (answered->status == 409) return CommandError::conflict(std::move(text));
  if (answered->status == 404) return CommandError::not_found(std::move(text));
  if (answered->status >= 400 && answered->status <= 499) return CommandError::bad_request(std::move(text));
  return CommandError::unavailable(std::move(text));
}

}  // namespace

ovist_runtime::Task<std::expected<pl::Transfer, CommandError>> request_cloud_transfer(
    std::shared_ptr<cloud::CloudHandle> cloud, ovist_protocol::ClipId clip, pl::TransferKind kind,
    pl::PlacementLocation from, pl::PlacementLocation to) {
  // The client is made before the push, so an unlinked PC is refused at once and nothing is pushed
  // for it.
  auto link = cloud::cloud_client(*cloud);
  if (!link) co_return std::unexpected(CommandError::unavailable(std::string(kNeedsCloud)));
  // Local changes go up first, so that the cloud judges the transfer by the clip and placements
  // this PC knows. If the push fails, its error is passed on unchanged and no transfer is
  // requested.
  if (auto pushed = co_await cloud::push_changes(cloud); !pushed) co_return std::unexpected(std::move(pushed.error()));

  pl::TransferRequest body;
  body.kind = kind;
  body.from = std::move(from);
  body.to = std::move(to);
  body.priority = pl::TransferPriority::user;
  const std::string url = client::api_url(*link, fmt::format("/clips/{}/transfers", clip.to_string()));
  // One attempt: a failure is mapped to a command error and returned.
  auto created = co_await client::post_json<pl::Transfer>(*link, url, body);
  if (!created) co_return std::unexpected(from_cloud(created.error()));
  co_return std::move(*created);
}

}  // namespace ovist_recorder::cloud
