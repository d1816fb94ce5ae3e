// The upload route: the file's checksum (known or computed), the change push so that the cloud
// knows the clip, then the clip video with its derivative sets.
#include "orchestrator/transfers/upload_route.h"

#include <fmt/format.h>

#include "recorder/checksum.h"
#include "recorder/cloud/handle.h"
#include "recorder/cloud/sync/push.h"
#include "recorder/cloud/upload/clip_video.h"
#include "recorder/cloud/upload/files.h"
#include "recorder/commands/command_errors.h"
#include "orchestrator/transfers/copy_local.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

constexpr std::string_view kJoinFailure = "background task failed";

}  // namespace

ovist_runtime::Task<TransferOutcome> upload_to_cloud(const TaskInput& in) {
  if (!in.file) co_return outcomes::Failed{"the clip has no file on this PC"};
  const std::filesystem::path file = *in.file;
  if (!in.cloud || !in.cloud_side) co_return outcomes::Failed{commands::errors::not_linked().text};

  // The request announces the recorded size; a file that holds another sends a body that never
  // matches it, and the storage request would only end at its time-out, blamed on the cloud.
  // A file that cannot be looked at fails below, where it is read.
  auto size = co_await cloud::upload::worker::file_size(*in.pool, file);
  if (size && *size && **size != in.transfer.bytes)
    co_return outcomes::Failed{cloud::client::CloudError::io(cloud::upload::worker::shown(file),
                                                             fmt::format("the file holds {} bytes, not the {} recorded for the clip",
                                                                         **size, in.transfer.bytes))
                                   .display()};

  std::string sha256;
  if (in.source.checksum && !in.source.checksum->empty()) {
    sha256 = *in.source.checksum;
  } else {
    std::string join_failure(kJoinFailure);
    auto hashed = co_await checksum::hash_file(*in.pool, file, std::move(join_failure));
    if (!hashed) co_return outcomes::Failed{std::move(hashed.error().message)};
    sha256 = std::move(*hashed);
  }

  auto pushed = co_await cloud::push_changes(in.cloud_side);
  if (!pushed) co_return outcomes::Failed{pushed.error().to_api_error().message};

  auto sets = co_await cloud::upload::clip_derivative_sets(*in.pool, in.old_derivatives, in.transfer.clip_id, sha256);

  cloud::upload::ClipVideo video;
  video.clip = in.transfer.clip_id;
  video.file = file;
  video.size = in.transfer.bytes;
  video.sha256 = sha256;
  video.sets = std::move(sets);
  cloud::client::FileBody progress = cloud::client::ProgressBody{progress_to(in.inbox, in.transfer.id)};
  auto sent = co_await cloud::upload::send_clip_video(*in.cloud, *in.pool, in.cloud_side->pacer(), std::move(progress),
                                                      std::move(video));
  if (!sent) co_return outcomes::Failed{sent.error().display()};

  outcomes::Uploaded uploaded;
  uploaded.checksum = std::move(sha256);
  uploaded.bytes = in.transfer.bytes;
  co_return uploaded;
}

}  // namespace ovist_recorder::orchestrator::transfers
