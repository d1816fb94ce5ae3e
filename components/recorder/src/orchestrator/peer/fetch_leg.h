// The fetch leg of a peer transfer: the other PC's file comes down from the transfer's relay
// into "{clip}-{transfer}.part" in the target folder, hashed and written as it arrives, and is
// renamed to "{clip}-{transfer}.mp4" once its SHA-256 is the source's. Up to three attempts,
// each from an empty part file; a failed attempt leaves no part file. Any task; the file calls
// run on the HTTP client's thread (the writes) and the blocking pool (the rest).
#pragma once

#include <filesystem>

#include "protocol/library/transfer.h"
#include "recorder/inbox/transfer_outcome.h"
#include "runtime/blocking.h"
#include "runtime/task.h"
#include "orchestrator/peer/leg_job.h"
#include "orchestrator/peer/relay.h"

namespace ovist_recorder::orchestrator::peer {

// The part file of a fetch into `folder`.
std::filesystem::path fetch_part_file(const std::filesystem::path& folder, const ovist_protocol::library::Transfer& transfer);

// `received` with the final path, the bytes and their SHA-256, or `failed`: "{folder}: {error}"
// when the folder cannot be made, "the relayed file does not match the source's checksum" after
// a last mismatch, the rename's error, else "fetching the file from the relay failed: {}".
ovist_runtime::Task<transfers::TransferOutcome> fetch_leg(ovist_runtime::BlockingPool& pool,
                                                          ovist_protocol::library::Transfer transfer, jobs::Fetch job,
                                                          LegProgress progress);

}  // namespace ovist_recorder::orchestrator::peer
