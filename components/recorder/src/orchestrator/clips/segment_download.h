// One segment of a session the cloud holds, downloaded into its file: the file is created
// afresh, the checked download's body is written to it as it arrives through the file seam, no
// further than the segment's listed size, and the file is flushed to disk and closed at the end.
// Used by the session download task; any task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/client/transfers.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::clips {

// GETs `url` (the cloud API, with the token) into `path`, replacing a file there. A file that
// cannot be created, written or flushed is `Io` with its path; a body longer than `limit` bytes
// is stopped there as `Unreachable`; bytes other than the cloud named are `ChecksumMismatch`;
// the rest as `download_checked` gives it. The file is closed whatever the outcome and left for
// the caller. The file calls run on `pool`, and the body's writes on the HTTP client's thread.
ovist_runtime::Task<cloud::client::CloudResult<cloud::client::Download>> download_segment(
    const cloud::client::CloudClient& client, std::string url, std::filesystem::path path, std::uint64_t limit,
    std::shared_ptr<ovist_runtime::files::FileOps> files, ovist_runtime::BlockingPool& pool);

// "the download runs past the segment's listed size of {} bytes".
std::string past_listed_size(std::uint64_t limit);

}  // namespace ovist_recorder::orchestrator::clips
