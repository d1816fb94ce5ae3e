// A playback's pieces, planned and hashed one after another: a clip cut at key frames into
// piece files in a work folder of its own (the first at least 2 s, every later one at least 8 s),
// or a session window's recorded segments used in place. Serving calls these before it answers;
// the library reads and the hashing run on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/quantities.h"
#include "protocol/settings/playback_source.h"
#include "recorder/cloud/playback/local_piece.h"
#include "recorder/library/library.h"
#include "recorder/media/backend.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback {

// The longest session window, in microseconds.
inline constexpr std::int64_t kMaxWindow = 600'000'000;
inline constexpr ovist_protocol::MediaTime kFirstPieceLength{2'000'000};
inline constexpr ovist_protocol::MediaTime kLaterPieceLength{8'000'000};

// The pieces in plan order, and the work folder that holds them when one was made.
struct PlannedPieces {
  std::vector<LocalPiece> pieces;
  std::optional<std::filesystem::path> work_folder;
};
using PlanResult = std::expected<PlannedPieces, ovist_protocol::api::CommandError>;

// badRequest "a session window is 0 to 600 s long" unless 0 < to − from ≤ 600 s; a difference
// beyond 64 bits is refused the same way.
std::expected<void, ovist_protocol::api::CommandError> check_window(ovist_protocol::MediaTime from,
                                                                    ovist_protocol::MediaTime to);

// The window's pieces: every segment that overlaps it (whole, not trimmed) and whose file is on
// disk, numbered from 0. notFound "session {} has no media on this PC in that window" for none;
// internal "segment {} of session {} ends beyond the media timeline" for a kept segment whose
// start and duration add up past 64 bits.
ovist_runtime::Task<PlanResult> plan_window(library::Library lib, ovist_runtime::BlockingPool& pool,
                                            ovist_protocol::settings::SessionPlayback window);

// The clip's pieces, cut by the media backend into a new work folder under `work_root`. The clip
// refusals ("clip {} is not on this PC", "the clip has no finished file yet", "the clip has no
// file on this PC") come before any folder is made; a failed split is internal "splitting the
// clip failed: {}". Every failure after the folder was made removes it.
ovist_runtime::Task<PlanResult> plan_clip(library::Library lib, ovist_runtime::BlockingPool& pool,
                                          std::shared_ptr<media::MediaBackend> media, ovist_protocol::ClipId clip_id,
                                          std::filesystem::path work_root, ovist_protocol::PlaybackId playback_id);

}  // namespace ovist_recorder::cloud::playback
