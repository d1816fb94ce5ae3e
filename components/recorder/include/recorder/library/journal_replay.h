// The start-up replay of the segment journals into the library, after the repair and before
// anything else reads it. The capture's segment rows are committed without a sync, and a
// finished cut's row may not have reached the disk; the journals (synced before a
// segment counts as sealed) and the cuts' final names (synced before a clip is told ready) are
// the record of what is on disk, so a power cut loses no footage the library can still name.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "protocol/id.h"
#include "protocol/library/storage_volume.h"
#include "protocol/quantities.h"
#include "recorder/library/library.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::library {

// The name a session's journal takes, its rename synced, before the session's row is deleted:
// a folder whose journal bears it belongs to a session on its way out, which the start-up replay
// never takes back (journal_replay.h) and whose removal the start-up recovery finishes once the
// row is gone.
inline constexpr const char* kRemovedJournalName = "index.jsonl.removed";

// What the replay changed that the account's catalog knows of.
struct JournalReplay {
  // Sessions the library did not know, adopted as ended, and known ones given segments.
  std::vector<ovist_protocol::SessionId> sessions;
  // Clips whose cut had finished, taken back as ready.
  std::vector<ovist_protocol::ClipId> clips;
  bool operator==(const JournalReplay&) const = default;
};

// Replays each session folder's `index.jsonl`: every folder the library names, and every
// "{root}/sessions/{session id}" under `roots` (the volume folders, `volumes` naming their ids).
// Sealed segments the library lacks are added at their journaled size and times when their file
// is on disk at that size; a live row of a segment the journal evicted is marked dropped. A
// folder no row names is read only when the library notes it as this recorder's own
// (sessions::note_own_folder): one whose journal names the folder's session and seals at least
// one segment whose file is whole on disk is adopted as an ended session of `device`; any other
// recorder's folder on a shared library folder or volume is neither read nor taken in. A folder
// whose journal is marked removed (`kRemovedJournalName`) is replayed only while the library
// names it, and never adopted. A pending or failed clip whose cut's output
// ("{root}/clips/{clip}-{job}.{extension}", the backend's extension, renamed there only when
// whole) is on disk is taken back as ready with that file. What the
// journal, the library and the disk disagree on otherwise is logged WARN once a folder and kept:
// nothing is deleted here (the start-up recovery removes the folders of deleted sessions and of
// stopped starts). One transaction with a synced commit. An unreadable journal is logged and its
// folder left as it is; a torn last line is cut back through `files` (the real calls when null).
ovist_runtime::Task<LibraryResult<JournalReplay>> replay_journals(Library lib, std::vector<std::filesystem::path> roots,
                                                                  std::vector<ovist_protocol::library::StorageVolume> volumes,
                                                                  ovist_protocol::DeviceId device,
                                                                  ovist_protocol::UnixMillis now,
                                                                  std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr);

// The folders under `roots` that no row names and the library notes as this recorder's own,
// replayed and taken in as `replay_journals` does, each recorded in the change log: the start-up
// calls it for a volume followed to another mount point, whose notes moved with it after the
// replay had run. No other folder is read. The sessions taken in.
ovist_runtime::Task<LibraryResult<std::vector<ovist_protocol::SessionId>>> take_in_noted_folders(
    Library lib, std::vector<std::filesystem::path> roots, std::vector<ovist_protocol::library::StorageVolume> volumes,
    ovist_protocol::DeviceId device, ovist_protocol::UnixMillis now,
    std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr);

}  // namespace ovist_recorder::library
