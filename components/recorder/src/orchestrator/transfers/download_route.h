// The transfer task's way down from the cloud: the cloud's copy of a clip's video is fetched
// into the target volume's `clips` folder as "{clip}-{transfer}.part", checked, synced and
// renamed to "{clip}-{transfer}.mp4". Awaited by the transfer task; the file work goes through
// the task's file seam, on the blocking pool and on the HTTP client's storage threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "recorder/cloud/client/file_sink.h"
#include "recorder/inbox/transfer_outcome.h"
#include "runtime/task.h"
#include "orchestrator/transfers/transfer_task.h"

namespace ovist_recorder::orchestrator::transfers {

// The most a download takes when neither the cloud's copy nor the transfer gives its size:
// far beyond any clip, short of filling a drive.
inline constexpr std::uint64_t kUnknownSizeCeiling = std::uint64_t{256} << 30;

// `downloaded` {the final file, the bytes written, their SHA-256}, or `failed`: "this PC is not
// linked to Halvane Cloud", the system's text when the folder cannot be made or the rename
// fails, the `CloudError` of the request, the body or the part file ("i/o on {part}: {}",
// "downloaded media does not match its checksum", a body past the cloud copy's size or, without
// one, past the room above the reserve on the target's drive or the ceiling), or "the downloaded file does not
// match the cloud copy's checksum". A failure before the rename, and an abort, leave no part file.
ovist_runtime::Task<TransferOutcome> download_from_cloud(const TaskInput& in);

// The bound of a download of no known size into `folder`: the drive's room above the volume's
// `reserve` (its `free` bytes less the reserve, 0 below it) when the free bytes are known and the
// room is below the ceiling, else the ceiling; with the refusal of a body that runs past it. A
// download never takes the room a capture on the same drive keeps.
cloud::client::FileSink::Limit unknown_size_limit(std::optional<std::uint64_t> free, std::uint64_t reserve,
                                                  const std::filesystem::path& folder);

}  // namespace ovist_recorder::orchestrator::transfers
