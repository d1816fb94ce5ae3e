// A clip's video into the cloud's clip ingest: the digest asks for a plan, the bytes go as the
// plan says, then the clip's derivative sets, then the completion. Shared by the upload worker
// and by a transfer that copies or moves a clip into the cloud. Any task; the file work runs on
// the pool given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/id.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/client/transfers.h"
#include "recorder/cloud/upload/pace/pacer.h"
#include "recorder/derivatives/listing.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::upload {

// The derivative sets of a clip's derivative folder; none without a folder, and none when the
// folder cannot be listed.
ovist_runtime::Task<std::vector<derivatives::DerivativeUpload>> clip_derivative_sets(
    ovist_runtime::BlockingPool& pool, std::optional<std::filesystem::path> folder, ovist_protocol::ClipId clip,
    std::string sha256);

struct ClipVideo {
  ovist_protocol::ClipId clip;
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
  std::vector<derivatives::DerivativeUpload> sets;
};

// "{ingest}/v1/ingest/clips/{clip}/video": the digest (part MD5s read from the file now) to
// "/upload", the bytes by the plan (`progress` told the position in the file as they go), each
// derivative set in turn, then "/complete". A set that finds the cloud unreachable, answering
// 502 to 504, or its storage answering 5xx ends the video with that error and no completion;
// any other refusal of a set is logged ("the cloud makes this clip derivative itself") and the
// next set goes.
ovist_runtime::Task<client::CloudResult<void>> send_clip_video(const client::CloudClient& client,
                                                               ovist_runtime::BlockingPool& pool,
                                                               std::shared_ptr<pace::Pacer> pacer,
                                                               client::FileBody progress, ClipVideo video);

}  // namespace ovist_recorder::cloud::upload
