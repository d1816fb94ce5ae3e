// The start-up replay of the segment journals and the cuts' final files into the library: one
// body on the database worker, which reads the few small journals of this PC's volumes itself.
#include "recorder/library/journal_replay.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/index.h"
#include "engine/store.h"
#include "protocol/jobs/job_state.h"
#include "protocol/library/clip_origin.h"
#include "protocol/library/placement.h"
#include "protocol/library/session.h"
#include "recorder/fs/entry_status.h"
#include "recorder/fs/path_compare.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "recorder/library/sql.h"
#include "runtime/files/file_ops.h"
#include "runtime/log.h"
#include "log_target.h"
#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library {
namespace {

namespace sfs = std::filesystem;
namespace pl = ovist_protocol::library;
namespace jobs = ovist_protocol::jobs;
using ovist_protocol::ClipId;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;

// A session as the library holds it.
struct Known {
  sfs::path dir;
  std::map<std::uint32_t, bool> segments;  // seq: dropped
};

// The file's size, or none when it is not a regular file.
std::optional<std::uint64_t> regular_size(ovist_runtime::files::FileOps& files, const sfs::path& path) {
  auto there = fs::entry_status(files, path);
  if (!there || there->type != ovist_runtime::files::FileStatus::Type::regular) return std::nullopt;
  return there->size;
}

// The journal's last change, in milliseconds since the epoch; `fallback` when unreadable.
UnixMillis modified_at(ovist_runtime::files::FileOps& files, const sfs::path& path, UnixMillis fallback) {
  auto there = fs::entry_status(files, path);
  if (!there) return fallback;
  return UnixMillis{there->modified_ns / 1'000'000};
}

// The volume a path lies on, when one of `volumes` holds it.
std::optional<ovist_protocol::VolumeId> volume_of(const std::vector<pl::StorageVolume>& volumes, const sfs::path& path) {
  for (const auto& v : volumes)
    if (fs::lies_under(path, v.path)) return v.id;
  return std::nullopt;
}

LibraryResult<std::map<SessionId, Known>> known_sessions(Connection& conn) {
  std::map<SessionId, Known> out;
  LIB_TRY(st, conn.prepare("SELECT id, dir FROM sessions"));
  PassedOver passed("sessions");
  for (;;) {
    LIB_TRY(more, st.step());  // rows: each read or named
    if (!more) break;
    auto id = sql::uuid_column(st, 0);
    auto dir = sql::text_column(st, 1);
    if (!id || !dir) {
      passed.row(st, 0, !id ? id.error() : dir.error());
      continue;
    }
    out[SessionId{*id}].dir = std::move(*dir);
  }
  // A segment row that does not read is passed over as the sessions are: its session is replayed
  // with the rows that read, and the row stays as it is.
  LIB_TRY(segments, conn.prepare("SELECT session_id, seq, dropped_at IS NOT NULL, "
                                 "session_id || ' segment ' || coalesce(seq, 'NULL') FROM segments"));
  struct Row {
    SessionId session;
    std::uint32_t seq;
    bool dropped;
  };
  LIB_TRY(rows, readable_rows<Row>(segments, "segments", 3, std::numeric_limits<std::size_t>::max(),
                                   [](const sql::Statement& row) -> LibraryResult<Row> {
                                     LIB_TRY(id, sql::uuid_column(row, 0));
                                     LIB_TRY(seq, sql::int_column(row, 1));
                                     if (seq < 0 || seq > std::numeric_limits<std::uint32_t>::max())
                                       return std::unexpected(
                                           LibraryError::invalid(fmt::format("segment number {}", seq)));
                                     LIB_TRY(dropped, sql::int_column(row, 2));
                                     return Row{SessionId{id}, static_cast<std::uint32_t>(seq), dropped != 0};
                                   }));
  for (const auto& r : rows) {
    // A row of a session passed over above finds no session.
    auto found = out.find(r.session);
    if (found != out.end()) found->second.segments[r.seq] = r.dropped;
  }
  return out;
}

// The folders this recorder noted as its own, by session: the only ones without a row it replays.
LibraryResult<std::map<SessionId, sfs::path>> own_folders(Connection& conn) {
  LIB_TRY(noted, sessions::read_own_folders(conn));
  std::map<SessionId, sfs::path> out;
  for (auto& f : noted) out[f.id] = std::move(f.dir);
  return out;
}

// The session folders to replay: those the library names, then those under the roots, each once.
// A link is passed over: what it points to is not a folder of this library, whatever its name.
std::vector<sfs::path> session_folders(ovist_runtime::files::FileOps& files, const std::map<SessionId, Known>& known,
                                       const std::vector<sfs::path>& roots) {
  std::vector<sfs::path> out;
  std::vector<sfs::path> links;
  auto add = [&](const sfs::path& dir) {
    if (std::any_of(out.begin(), out.end(), [&](const sfs::path& p) { return fs::path_eq(p, dir); })) return;
    if (auto there = fs::entry_status(files, dir); !there && fs::is_link_refusal(there.error(), dir)) {
      if (std::none_of(links.begin(), links.end(), [&](const sfs::path& p) { return fs::path_eq(p, dir); })) {
        links.push_back(dir);
        OVIST_LOG_WARN(kTarget, "a session folder that is a link is not replayed; it stays as it is",
                       {"dir", dir.string()});
      }
      return;
    }
    out.push_back(dir);
  };
  for (const auto& [id, k] : known) add(k.dir);
  for (const auto& root : roots) {
    std::error_code ec;
    for (sfs::directory_iterator it(root / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
      if (!ovist_protocol::Uuid::parse(it->path().filename().string())) continue;  // a move's ".part", say
      add(it->path());
    }
  }
  return out;
}

LibraryResult<void> insert_segment_row(Connection& conn, const pl::SegmentInfo& s, const sfs::path& path) {
  LIB_TRY(st, conn.prepare("INSERT INTO segments (session_id, seq, start, duration, size, path) VALUES (?1, ?2, ?3, "
                           "?4, ?5, ?6)"));
  LIB_CHECK(sql::bind_all(st, s.session_id, static_cast<std::int64_t>(s.seq.value), s.start, s.duration, s.size, path));
  LIB_CHECK(st.run());
  std::int64_t end = 0;
  if (__builtin_add_overflow(s.start.value, s.duration.value, &end)) end = std::numeric_limits<std::int64_t>::max();
  LIB_TRY(raise, conn.prepare("UPDATE sessions SET sealed_until = MAX(sealed_until, ?2) WHERE id = ?1"));
  LIB_CHECK(sql::bind_all(raise, s.session_id, ovist_protocol::MediaTime{end}));
  return raise.run();
}

LibraryResult<void> adopt_session(Connection& conn, ovist_runtime::files::FileOps& files, const SessionId& id,
                                  const sfs::path& dir,
                                  const ovist_engine::index::OpenedJournal& journal, ovist_protocol::DeviceId device,
                                  std::optional<ovist_protocol::VolumeId> volume, UnixMillis now) {
  // The journal keeps no clock: the session ended at its last line and began its length before.
  const auto ended = modified_at(files, dir / ovist_engine::index::kJournalName, now);
  const UnixMillis started{std::max<std::int64_t>(ended.value - journal.state.sealed_until.value / 1000, 0)};
  // Only a replay buffer evicts.
  const bool buffer = !journal.evicted.empty();
  LIB_TRY(targets, sql::to_json_text(std::vector<pl::StorageTarget>{pl::StorageTarget{pl::LocalDisk{dir.string()}}}));
  LIB_TRY(st, conn.prepare("INSERT INTO sessions (id, device_id, kind, started_at, ended_at, tracks, targets, dir, "
                           "volume_id) VALUES (?1, ?2, ?3, ?4, ?5, '[]', ?6, ?7, ?8)"));
  const std::optional<std::string> volume_text = volume ? std::optional(volume->to_string()) : std::nullopt;
  LIB_CHECK(sql::bind_all(st, id, device, std::string(buffer ? "buffer" : "full"), started, ended, targets, dir,
                          volume_text));
  return st.run();
}

// One folder's journal into the library; its session when the library changed.
LibraryResult<std::optional<SessionId>> replay_folder(Connection& conn, std::map<SessionId, Known>& known, const sfs::path& dir,
                                  const std::map<SessionId, sfs::path>& own,
                                  const std::vector<pl::StorageVolume>& volumes, ovist_protocol::DeviceId device,
                                  UnixMillis now, const std::shared_ptr<ovist_runtime::files::FileOps>& files) {
  const bool named = std::any_of(known.begin(), known.end(), [&](const auto& k) { return fs::path_eq(k.second.dir, dir); });
  if (!named) {
    // A folder no row names is read only when this recorder noted it as its own: another
    // recorder's in a shared folder is neither read (a torn line cut back while its capture
    // writes) nor taken in. The start-up recovery logs it.
    const auto parsed = ovist_protocol::Uuid::parse(dir.filename().string());
    if (!parsed) return std::optional<SessionId>();
    const auto noted = own.find(SessionId{*parsed});
    if (noted == own.end() || !fs::path_eq(noted->second, dir)) return std::optional<SessionId>();
  }
  auto path = dir / ovist_engine::index::kJournalName;
  if (!regular_size(*files, path)) {
    // A journal marked removed: the session's delete began. While its row stands the delete never
    // reached the disk and the session is whole, so the mark is read as its journal; without a
    // row it is never taken back (the start-up recovery removes the folder).
    path = dir / kRemovedJournalName;
    if (!named || !regular_size(*files, path)) return std::optional<SessionId>();
  }
  // Not opened for appending; a torn last line is cut back, through the file seam.
  auto opened = ovist_engine::index::read_journal(files, path, false);
  if (!opened) {
    OVIST_LOG_WARN(kTarget, "cannot replay a session journal; the folder stays as it is", {"dir", dir.string()},
                   {"err", opened.error().display()});
    return std::optional<SessionId>();
  }
  const auto id = opened->state.session_id;
  auto found = known.find(id);
  // Another copy of a known session: a move's, which the recovery settles.
  if (found != known.end() && !fs::path_eq(found->second.dir, dir)) return std::optional<SessionId>();
  if (dir.filename() != id.to_string()) {
    OVIST_LOG_WARN(kTarget, "a session journal names another session; the folder stays as it is", {"dir", dir.string()},
                   {"session_id", id.to_string()});
    return std::optional<SessionId>();
  }
  bool changed = false;
  if (found == known.end()) {
    // A folder noted as this recorder's own (a capture whose row never reached the disk). Only
    // footage is adopted: a folder whose journal seals no segment that is whole on disk (a start
    // stopped before its first segment, say) is left to the start-up recovery.
    const bool footage = std::any_of(opened->state.sealed.begin(), opened->state.sealed.end(), [&](const auto& entry) {
      const auto& segment = entry.second;
      const auto file = ovist_engine::store::segment_file(dir.parent_path(), ovist_engine::SegmentKey{id, segment.seq});
      return regular_size(*files, file) == segment.size.value;
    });
    if (!footage) return std::optional<SessionId>();
    LIB_CHECK(adopt_session(conn, *files, id, dir, *opened, device, volume_of(volumes, dir), now));
    OVIST_LOG_WARN(kTarget, "adopted a session folder the library did not know, as an ended session",
                   {"session_id", id.to_string()}, {"dir", dir.string()});
    found = known.emplace(id, Known{dir, {}}).first;
    changed = true;
  }
  auto& rows = found->second.segments;
  std::vector<std::uint32_t> added, missing, dropped, unknown;
  for (const auto& [seq, segment] : opened->state.sealed) {
    if (rows.contains(seq)) continue;
    const auto file = ovist_engine::store::segment_file(dir.parent_path(), ovist_engine::SegmentKey{id, segment.seq});
    if (regular_size(*files, file) != segment.size.value) {
      missing.push_back(seq);
      continue;
    }
    LIB_CHECK(insert_segment_row(conn, segment, file));
    rows[seq] = false;
    added.push_back(seq);
  }
  for (const auto seq : opened->evicted) {
    auto row = rows.find(seq);
    if (row == rows.end() || row->second || opened->state.sealed.contains(seq)) continue;
    LIB_TRY(st, conn.prepare("UPDATE segments SET dropped_at = ?3 WHERE session_id = ?1 AND seq = ?2"));
    LIB_CHECK(sql::bind_all(st, id, static_cast<std::int64_t>(seq), now));
    LIB_CHECK(st.run());
    row->second = true;
    dropped.push_back(seq);
  }
  for (const auto& [seq, was_dropped] : rows)
    if (!was_dropped && !opened->state.sealed.contains(seq) &&
        std::find(opened->evicted.begin(), opened->evicted.end(), seq) == opened->evicted.end())
      unknown.push_back(seq);
  const auto list = [](const std::vector<std::uint32_t>& seqs) { return fmt::format("{}", fmt::join(seqs, ",")); };
  if (!added.empty()) {
    changed = true;
    OVIST_LOG_INFO(kTarget, "added sealed segments the library lacked", {"session_id", id.to_string()},
                   {"seqs", list(added)});
  }
  if (!dropped.empty())
    OVIST_LOG_INFO(kTarget, "dropped segments the journal had evicted", {"session_id", id.to_string()},
                   {"seqs", list(dropped)});
  if (!missing.empty() || !unknown.empty())
    OVIST_LOG_WARN(kTarget, "a session's journal and disk disagree; kept as they are", {"session_id", id.to_string()},
                   {"not_on_disk", list(missing)}, {"not_in_journal", list(unknown)});
  return changed ? std::optional<SessionId>(id) : std::nullopt;
}

// The pending or failed clips whose newest cut left its output whole on disk, taken back as ready
// with the range that cut was asked for.
LibraryResult<std::vector<ClipId>> take_back_clips(Connection& conn, ovist_runtime::files::FileOps& files,
                                                   const std::vector<sfs::path>& roots,
                                                   const std::vector<pl::StorageVolume>& volumes,
                                                   ovist_protocol::DeviceId device, UnixMillis now) {
  std::vector<ClipId> out;
  // A row whose JSON does not read is no clip to take back (the repair has named it).
  LIB_TRY(st, conn.prepare("SELECT c.id, j.id FROM clips c JOIN jobs j ON CASE WHEN json_valid(j.spec) THEN "
                           "json_extract(j.spec, '$.type') = 'cut' AND json_extract(j.spec, '$.clipId') = c.id END "
                           "WHERE CASE WHEN json_valid(c.state) THEN json_extract(c.state, '$.type') IN ('pending', "
                           "'failed') END ORDER BY c.id, j.created_at DESC, j.id DESC"));
  std::vector<std::pair<ClipId, ovist_protocol::JobId>> cuts;
  PassedOver passed("clips");
  for (;;) {
    LIB_TRY(more, st.step());  // rows: each read or named
    if (!more) break;
    auto clip = sql::uuid_column(st, 0);
    auto job = sql::uuid_column(st, 1);
    if (!clip || !job) {
      passed.row(st, 0, !clip ? clip.error() : job.error());
      continue;
    }
    cuts.emplace_back(ClipId{*clip}, ovist_protocol::JobId{*job});
  }
  LIB_TRY(ready, sql::to_json_text(pl::ClipState{pl::ClipReady{}}));
  if (cuts.empty()) return out;
  // The finished cuts under each root's clips folder, by their names without the extension the
  // backend gave them ("{clip}-{job}.mp4" from the real one, ".sim" from the simulated one); a
  // part file ("….mp4.part") and a cut's folder of pieces are no finished cut.
  std::map<std::string, std::vector<sfs::path>> outputs;
  for (const auto& root : roots) {
    std::error_code ec;
    for (sfs::directory_iterator it(root / "clips", ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      const auto dot = name.find('.');
      if (dot == std::string::npos || dot == 0 || name.find('.', dot + 1) != std::string::npos) continue;
      if (name.substr(dot + 1) == "part") continue;
      outputs[name.substr(0, dot)].push_back(it->path());
    }
  }
  std::set<ClipId> seen;
  for (const auto& [clip, job] : cuts) {
    // Only the newest cut: an earlier one's output holds another range (a trim's, say).
    if (!seen.insert(clip).second) continue;
    std::optional<sfs::path> file;
    std::uint64_t bytes = 0;
    const auto named = outputs.find(fmt::format("{}-{}", clip.to_string(), job.to_string()));
    if (named == outputs.end()) continue;
    for (const auto& candidate : named->second) {
      if (auto size = regular_size(files, candidate); size && *size > 0) {
        file = candidate;
        bytes = *size;
        break;
      }
    }
    if (!file) continue;
    LIB_TRY(update, conn.prepare("UPDATE clips SET state = ?2, size = ?3, file = ?4 WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(update, clip, ready, ovist_protocol::Bytes{bytes}, *file));
    LIB_CHECK(update.run());
    const pl::MediaPlacement placement{pl::PlacementLocation::device(device, volume_of(volumes, *file)),
                                       pl::PlacementState::present, bytes, std::nullopt, now};
    LIB_CHECK(clips::upsert_placement_row(conn, clip, placement));
    LIB_TRY(done, sql::to_json_text(jobs::JobState{jobs::JobState::Done{file->string()}}));
    LIB_TRY(finished, conn.prepare("UPDATE jobs SET state = ?2, updated_at = ?3 WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(finished, job, done, now));
    LIB_CHECK(finished.run());
    OVIST_LOG_WARN(kTarget, "took back a clip whose cut had finished before the restart", {"clip_id", clip.to_string()},
                   {"file", file->string()});
    out.push_back(clip);
  }
  return out;
}

}  // namespace

ovist_runtime::Task<LibraryResult<JournalReplay>> replay_journals(Library lib, std::vector<sfs::path> roots,
                                                                  std::vector<pl::StorageVolume> volumes,
                                                                  ovist_protocol::DeviceId device, UnixMillis now,
                                                                  std::shared_ptr<ovist_runtime::files::FileOps> files) {
  if (!files) files = std::make_shared<ovist_runtime::files::PosixFileOps>();
  return lib.call([roots = std::move(roots), volumes = std::move(volumes), device, now,
                   files = std::move(files)](Db& db) -> LibraryResult<JournalReplay> {
    JournalReplay out;
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    LIB_TRY(known, known_sessions(db.conn));
    LIB_TRY(own, own_folders(db.conn));
    for (const auto& dir : session_folders(*files, known, roots)) {
      LIB_TRY(changed, replay_folder(db.conn, known, dir, own, volumes, device, now, files));
      if (changed) out.sessions.push_back(*changed);
    }
    LIB_TRY(clips, take_back_clips(db.conn, *files, roots, volumes, device, now));
    out.clips = std::move(clips);
    LIB_CHECK(tx.commit());
    return out;
  });
}

ovist_runtime::Task<LibraryResult<std::vector<SessionId>>> take_in_noted_folders(
    Library lib, std::vector<sfs::path> roots, std::vector<pl::StorageVolume> volumes, ovist_protocol::DeviceId device,
    UnixMillis now, std::shared_ptr<ovist_runtime::files::FileOps> files) {
  if (!files) files = std::make_shared<ovist_runtime::files::PosixFileOps>();
  return lib.call([roots = std::move(roots), volumes = std::move(volumes), device, now,
                   files = std::move(files)](Db& db) -> LibraryResult<std::vector<SessionId>> {
    std::vector<SessionId> out;
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    LIB_TRY(known, known_sessions(db.conn));
    LIB_TRY(own, own_folders(db.conn));
    // Only the folders no row names: a named one is the replay's, at the next start.
    for (const auto& dir : session_folders(*files, {}, roots)) {
      if (std::any_of(known.begin(), known.end(), [&](const auto& k) { return fs::path_eq(k.second.dir, dir); })) continue;
      LIB_TRY(changed, replay_folder(db.conn, known, dir, own, volumes, device, now, files));
      if (!changed) continue;
      LIB_CHECK(sessions::record_session_upserted(db, *changed));
      out.push_back(*changed);
    }
    LIB_CHECK(tx.commit());
    return out;
  });
}

}  // namespace ovist_recorder::library
