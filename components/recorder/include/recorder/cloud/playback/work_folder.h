// The folders where a clip's playback pieces are cut: `<data dir>/playback/<id>-<random>/`, one
// per serve, made 0700 under a 0700 `playback` folder that only this user can enter, so no other
// account can place or steer anything there. Removal never follows a link. All blocking: callers
// run them on the blocking pool.
#pragma once

#include <filesystem>

#include "protocol/id.h"
#include "runtime/blocking.h"
#include "runtime/files/io_error.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback {

// A new, empty folder for the pieces of `playback_id` under `root`, which is made 0700 when
// missing. Fails when `root` is not a folder of this user's own (a link included).
ovist_runtime::files::IoResult<std::filesystem::path> make_work_folder(const std::filesystem::path& root,
                                                                       const ovist_protocol::PlaybackId& playback_id);

// Removes `folder` and everything in it; a link inside is removed, never followed. A folder that
// is gone already is no fault.
ovist_runtime::files::IoResult<void> remove_work_folder(const std::filesystem::path& folder);

// Removes everything in `root`, left over from a run that ended before its playbacks did. A
// missing `root` is no fault.
ovist_runtime::files::IoResult<void> clear_work_folders(const std::filesystem::path& root);

// `clear_work_folders` on the pool, for the daemon's start; a failure is logged and not fatal.
ovist_runtime::Task<void> clear_playback_folders(ovist_runtime::BlockingPool& pool, std::filesystem::path root);

}  // namespace ovist_recorder::cloud::playback
