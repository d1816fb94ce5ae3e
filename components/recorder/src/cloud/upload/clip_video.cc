// The clip video's requests in order: digest, plan, bytes, derivative sets, completion.
#include "recorder/cloud/upload/clip_video.h"

#include <fmt/format.h>

#include "recorder/cloud/client/derivative_upload.h"
#include "recorder/cloud/upload/files.h"
#include "runtime/log.h"

namespace ovist_recorder::cloud::upload {
namespace {

using client::CloudError;
using ovist_runtime::Task;

constexpr std::string_view kClientTarget = "ovist_recorder::cloud::client";
constexpr std::string_view kWorkerTarget = "ovist_recorder::cloud::upload::worker";

// A derivative set failing this way stops the clip: the cloud or its storage is not reachable.
bool stops_the_clip(const CloudError& e) {
  // The two kinds of answer have different ranges: a 500 from the cloud itself lets the clip go on
  // without the set, while a 500 from the storage stops it.
  if (e.is_unreachable()) return true;
  if (const auto* a = e.answered()) return a->status >= 502 && a->status <= 504;
  if (const auto* s = e.storage()) return s->status >= 500 && s->status <= 599;
  return false;
}

}  // namespace

// Derivatives are optional for a clip: a missing folder and a failed listing job both give an
// empty list, so the caller has no error to handle and the video still goes up.
Task<std::vector<derivatives::DerivativeUpload>> clip_derivative_sets(ovist_runtime::BlockingPool& pool,
                                                                      std::optional<std::filesystem::path> folder,
                                                                      ovist_protocol::ClipId clip, std::string sha256) {
  if (!folder) co_return std::vector<derivatives::DerivativeUpload>{};
  // The job runs on another thread, so it takes its own copies of the folder, clip and hash.
  auto job = pool.spawn([folder = *folder, clip, sha256] { return derivatives::manifest(folder, clip, sha256); });
  auto joined = co_await job.join();
  if (!joined) {
    OVIST_LOG_WARN(kWorkerTarget, "cannot list a clip's derivatives; it goes up without them",
                   {"clip_id", clip.to_string()}, {"err", joined.error().message()});
    co_return std::vector<derivatives::DerivativeUpload>{};
  }
  co_return std::move(*joined);
}

// Each step needs the one before it: the digest is the body of the plan request, the plan steers
// the parts, and what upload_parts returns is the body of the completion. An error in any of these
// three returns at once, and the completion is then never sent.
Task<client::CloudResult<void>> send_clip_video(const client::CloudClient& c, ovist_runtime::BlockingPool& pool,
                                                std::shared_ptr<pace::Pacer> pacer, client::FileBody progress,
                                                ClipVideo video) {
  const std::string target = fmt::format("{}/v1/ingest/clips/{}/video", c.ingest_url, video.clip.to_string());
  // The hash is copied for each call that consumes it, as video.sha256 is needed again for the
  // parts.
  std::string digest_sha = video.sha256;
  auto digest = co_await worker::upload_digest(pool, video.file, video.size, std::move(digest_sha));
  if (!digest) co_return std::unexpected(std::move(digest.error()));
  std::string plan_url = target + "/upload";
  auto plan = co_await client::send_json(c, std::move(plan_url), *digest);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  std::string done_sha = video.sha256;
  auto done = co_await client::upload_parts(c, *plan, video.file, video.size, std::move(done_sha), pacer,
                                            std::move(progress));
  if (!done) co_return std::unexpected(std::move(done.error()));
  // The sets go after the video's bytes and before the completion, through the same pacer, so they
  // share the video's rate cap.
  for (auto& set : video.sets) {
    auto target_set = std::move(set.target);
    auto files = std::move(set.files);
    auto sent = co_await client::upload_with_plan(c, std::move(target_set), std::move(files), pacer);
    if (sent) continue;
    // A set refused with 422 is logged and the next one is tried. A 503 ends the whole upload with
    // that error, although the video's bytes have already been sent.
    if (stops_the_clip(sent.error())) co_return std::unexpected(std::move(sent.error()));
    OVIST_LOG_INFO(kClientTarget, "the cloud makes this clip derivative itself", {"clip_id", video.clip.to_string()},
                   {"err", sent.error().display()});
  }
  // Reached also when some or all sets were skipped; only a set error that stops the clip prevents
  // it.
  auto complete = client::api_request(c, "POST", target + "/complete", ovist_protocol::json::to_json(*done));

  auto completed = co_await client::exchange(c, std::move(complete));
  if (!completed) co_return std::unexpected(std::move(completed.error()));
  co_return client::CloudResult<void>{};
}

}  // namespace ovist_recorder::cloud::upload
