// Volume bookkeeping in the library.
#include "recorder/library/volumes.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "protocol/catalog/catalog_change.h"
#include "protocol/library/placement.h"
#include "protocol/library/session.h"
#include "protocol/settings/validation.h"
#include "protocol/text/path_components.h"
#include "recorder/library/changes.h"
#include "recorder/library/open.h"
#include "recorder/library/sql.h"
#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library::volumes {
namespace {

namespace cat = ovist_protocol::catalog;
namespace pl = ovist_protocol::library;
namespace ps = ovist_protocol::settings;

// This PC's copies, with or without a volume. ?1 is the device id's canonical text, which holds
// neither `%` nor `_`.
constexpr std::string_view kOnThisPc = "(p.location = ?1 OR p.location LIKE ?1 || ':%')";

// None stands for three cases: a key that does not parse, a location that is not a device, and a
// device location without a volume. The queries that feed it select this device's keys, so there
// it normally means "no volume named".
std::optional<VolumeId> volume_of(std::string_view key) {
  auto loc = pl::PlacementLocation::from_key(key);
  if (!loc) return std::nullopt;
  const auto* d = loc->get<pl::DeviceLocation>();
  return d ? d->volume_id : std::nullopt;
}

// A zero or negative size counts as 0, so a negative one cannot wrap into a huge unsigned amount.
std::uint64_t positive(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

// Adds one item to a volume's figures. The smallest stays empty until the first item: 500 followed
// by 200 gives 700 bytes and a smallest of 200. The clip count is left to the caller, because
// sessions are added through here too.
void add(VolumeUsage& u, std::uint64_t b) {
  u.bytes += b;
  u.smallest = u.smallest ? std::min(*u.smallest, b) : b;
}

cat::CatalogEntity clip_entity(const ClipId& id) { return cat::CatalogEntity{cat::ClipEntity{id}}; }

// `path` under `to` in place of `from` when it is `from` or lies below it, compared by whole
// components so that "X", "X/" and "X//." name the same folder; none otherwise.
std::optional<std::string> rebased(std::string_view path, std::string_view from, std::string_view to) {
  // The leading slash is compared apart from the components, so that a relative "a/b" is not taken
  // to lie below an absolute "/a".
  if (path.starts_with('/') != from.starts_with('/')) return std::nullopt;
  const auto head = ovist_protocol::text::path_components(from);
  const auto parts = ovist_protocol::text::path_components(path);
  // The length test has to come first, since std::equal reads as many components from the path as
  // `from` has. Comparing whole components keeps "/mnt/ab/x" from matching "/mnt/a".
  if (parts.size() < head.size() || !std::equal(head.begin(), head.end(), parts.begin())) return std::nullopt;
  // Starts from the new folder and appends what lay below the old one: "/mnt/a/x/y" moved from
  // "/mnt/a" to "/mnt/b" becomes "/mnt/b/x/y". A path equal to `from` becomes the new folder
  // itself.
  std::string out = ps::normal_volume_path(to);
  for (std::size_t i = head.size(); i < parts.size(); ++i) {
    // Guards against a doubled slash when the new folder already ends in one, as "/" does.
    if (!out.ends_with('/')) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

// Lists the clips with a present copy on this device, oldest first. There is one entry for each
// placement, so a clip present on two volumes comes twice. Deleted clips that still have a file
// are included and flagged.
Op<std::vector<ClipFootage>> footage_at_location(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::vector<ClipFootage>> {
    LIB_TRY(device, device_id(db.conn));
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "SELECT c.id, p.location, p.bytes, c.created_at, c.starred, c.file, c.deleted_at IS NOT NULL FROM "
                    "clips c JOIN clip_placements p ON p.clip_id = c.id WHERE {} AND p.state = 'present' AND c.file IS "
                    "NOT NULL ORDER BY c.created_at, c.id",
                    kOnThisPc)));
    LIB_CHECK(sql::bind(st, 1, device.to_string()));
    // A row that does not read is passed over: making room goes on with the rest.
    return readable_rows<ClipFootage>(
        st, "clips", 0, std::numeric_limits<std::size_t>::max(),
        [](const sql::Statement& row) -> LibraryResult<ClipFootage> {
          LIB_TRY(id, sql::uuid_column(row, 0));
          LIB_TRY(location, sql::text_column(row, 1));
          LIB_TRY(bytes, sql::int_column(row, 2));
          LIB_TRY(created, sql::int_column(row, 3));
          LIB_TRY(starred, sql::int_column(row, 4));
          LIB_TRY(file, sql::text_column(row, 5));
          LIB_TRY(deleted, sql::int_column(row, 6));
          // The path comes from the clip's row, while the size and the volume come from the
          // placement.
          return ClipFootage{std::filesystem::path(std::move(file)), ClipId{id}, positive(bytes),
                             UnixMillis{created}, volume_of(location), starred != 0, deleted != 0};
        });
  });
}

// Deletes a clip's row and returns it as it was, so the caller still has its details after the row
// is gone. The deletion and its entry in the change log are committed together.
Op<std::optional<clips::ClipRow>> delete_clip_for_room(Library lib, ClipId clip) {
  return lib.call([clip](Db& db) -> LibraryResult<std::optional<clips::ClipRow>> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    // Has to be read before the DELETE, which leaves nothing to return.
    LIB_TRY(row, clips::read_clip(db.conn, clip));
    // For an unknown clip this returns an empty result before anything is deleted or logged.
    if (!row) return row;
    LIB_TRY(st, db.conn.prepare("DELETE FROM clips WHERE id = ?1"));
    LIB_CHECK(sql::bind(st, 1, clip));
    LIB_CHECK(st.run());
    LIB_CHECK(changes::append(db, ovist_protocol::now_ms(), cat::CatalogChangeKind{cat::ClipPurged{clip}}));
    LIB_CHECK(tx.commit());
    return row;
  });
}

// Gives a volume to what this device recorded without one: its sessions, then its clip placements.
// Returns the clips whose placement moved; the sessions changed are not reported.
Op<std::vector<ClipId>> adopt_record_volume(Library lib, VolumeId volume) {
  return lib.call([volume](Db& db) -> LibraryResult<std::vector<ClipId>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(device, device_id(db.conn));
    // Sessions that already name a volume are left alone, so a repeated call with another volume
    // does not move them.
    LIB_TRY(sessions, db.conn.prepare("UPDATE sessions SET volume_id = ?2 WHERE volume_id IS NULL AND device_id = ?1"));
    LIB_CHECK(sql::bind_all(sessions, device, volume));
    LIB_CHECK(sessions.run());

    // The key with the device alone. Comparing with it exactly, not by pattern, leaves out
    // placements that already name a volume.
    const auto bare = pl::PlacementLocation::device(device);
    LIB_TRY(st, db.conn.prepare("SELECT clip_id FROM clip_placements WHERE location = ?1"));
    LIB_CHECK(sql::bind(st, 1, bare.to_key()));
    // A placement or a clip that does not read stays where it is, named; the rest move.
    LIB_TRY(ids, readable_rows<ClipId>(st, "clip_placements", 0, std::numeric_limits<std::size_t>::max(),
                                       [](const sql::Statement& row) -> LibraryResult<ClipId> {
                                         LIB_TRY(id, sql::uuid_column(row, 0));
                                         return ClipId{id};
                                       }));
    const UnixMillis at = ovist_protocol::now_ms();
    std::vector<ClipId> moved;
    PassedOver unread("clips");
    for (const auto& id : ids) {
      auto read = clips::read_clip(db.conn, id);
      if (!read) {
        unread.row(id.to_string(), read.error());
        continue;
      }
      auto& row = *read;
      if (!row) continue;
      const auto* old = pl::find_placement(row->clip.placements, bare);
      // The clip read afresh may have no such placement among those it lists; then there is
      // nothing to move.
      if (!old) continue;
      // A full copy, so the new placement keeps the old one's other fields and only its location
      // differs.
      auto placement = *old;
      placement.location = pl::PlacementLocation::device(device, volume);
      // The location identifies a placement within its clip, so the move is made as a delete and
      // an insert, not as a change in place. The log entries below follow the same order: the old
      // location removed, then the new one added.
      LIB_CHECK(clips::delete_placement_row(db.conn, id, bare));
      LIB_CHECK(clips::upsert_placement_row(db.conn, id, placement));
      LIB_CHECK(changes::append(db, at, cat::CatalogChangeKind{cat::PlacementRemoved{clip_entity(id), bare}}));
      LIB_CHECK(changes::append(db, at, cat::CatalogChangeKind{cat::PlacementChanged{clip_entity(id), placement}}));
      moved.push_back(id);
    }
    LIB_CHECK(tx.commit());
    return moved;
  });
}

// Adds up what this device holds on each volume, from clip placements and from session segments.
// The entry under an empty key collects what names no volume.
Op<std::map<std::optional<VolumeId>, VolumeUsage>> usage_by_volume(Library lib) {
  using Usage = std::map<std::optional<VolumeId>, VolumeUsage>;
  return lib.call([](Db& db) -> LibraryResult<Usage> {
    LIB_TRY(device, device_id(db.conn));
    Usage out;
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "SELECT p.location, p.bytes, p.clip_id FROM clip_placements p WHERE {} AND p.state IN ('present', "
                    "'copying')",
                    kOnThisPc)));
    // The device is bound as text here, because it is matched against placement keys. The session
    // query further down compares a device_id column and binds the id itself.
    LIB_CHECK(sql::bind(st, 1, device.to_string()));
    // A row that does not read is passed over: the figures are of the rest.
    using Placed = std::pair<std::optional<VolumeId>, std::uint64_t>;
    // Column 2, the clip id, is not used by the reader below; it is there to name a row that does
    // not read.
    LIB_TRY(placed, readable_rows<Placed>(st, "clip_placements", 2, std::numeric_limits<std::size_t>::max(),
                                          [](const sql::Statement& row) -> LibraryResult<Placed> {
                                            LIB_TRY(location, sql::text_column(row, 0));
                                            LIB_TRY(bytes, sql::int_column(row, 1));
                                            return Placed{volume_of(location), positive(bytes)};
                                          }));
    for (const auto& [volume, bytes] : placed) {
      auto& u = out[volume];
      add(u, bytes);
      // Counts placements, those still being copied included. Sessions add bytes to a volume but
      // do not raise this number.
      ++u.clips;
    }
    // Grouping by session makes one item of all its kept segments, so the smallest figure compares
    // whole sessions with clips, not single segments. A session with no kept segments gives no
    // row.
    LIB_TRY(seg, db.conn.prepare("SELECT s.id, s.volume_id, COALESCE(SUM(g.size), 0) FROM segments g JOIN sessions s ON "
                                 "s.id = g.session_id WHERE g.dropped_at IS NULL AND s.device_id = ?1 AND s.found = 0 "
                                 "GROUP BY s.id"));
    LIB_CHECK(sql::bind(seg, 1, device));
    LIB_TRY(sessions, readable_rows<Placed>(seg, "sessions", 0, std::numeric_limits<std::size_t>::max(),
                                            [](const sql::Statement& row) -> LibraryResult<Placed> {
                                              LIB_TRY(volume_text, sql::text_column_opt(row, 1));
                                              LIB_TRY(bytes, sql::int_column(row, 2));
                                              std::optional<VolumeId> key;
                                              if (volume_text) {
                                                // A volume text that is not an id makes the row fail
                                                // and be passed over. It is not counted under the
                                                // empty key, which is for a NULL volume.
                                                LIB_TRY(v, parse_id(*volume_text));
                                                key = VolumeId{v};
                                              }
                                              return Placed{key, positive(bytes)};
                                            }));
    for (const auto& [volume, bytes] : sessions) add(out[volume], bytes);
    return out;
  });
}

Op<std::map<VolumeId, UnixMillis>> volume_sightings(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::map<VolumeId, UnixMillis>> {
    LIB_TRY(st, db.conn.prepare("SELECT id, last_seen FROM volumes"));
    using Seen = std::pair<VolumeId, UnixMillis>;
    LIB_TRY(rows, readable_rows<Seen>(st, "volumes", 0, std::numeric_limits<std::size_t>::max(),
                                      [](const sql::Statement& row) -> LibraryResult<Seen> {
                                        LIB_TRY(id, sql::uuid_column(row, 0));
                                        LIB_TRY(seen, sql::int_column(row, 1));
                                        return Seen{VolumeId{id}, UnixMillis{seen}};
                                      }));
    return std::map<VolumeId, UnixMillis>(rows.begin(), rows.end());
  });
}

// Stores the same sighting time for each of the given volumes, for volume_sightings to read back.
// A volume named twice is simply written twice with the same value.
Op<void> mark_volume_seen(Library lib, std::vector<VolumeId> volumes, UnixMillis at) {
  return lib.call([volumes = std::move(volumes), at](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::unsynced_figure));
    for (const auto& v : volumes) {
      // An upsert: a new volume gets a row and a known one has its time replaced. The new time
      // wins even if it is earlier than the stored one.
      LIB_TRY(st, db.conn.prepare("INSERT INTO volumes (id, last_seen) VALUES (?1, ?2) ON CONFLICT (id) DO UPDATE SET "
                                  "last_seen = excluded.last_seen"));
      LIB_CHECK(sql::bind_all(st, v, at));
      LIB_CHECK(st.run());
    }
    return tx.commit();
  });
}

// Rewrites stored paths after a folder has changed its place, from `from` to `to`. SQL narrows the
// rows down roughly, rebased decides and builds the new path, and one transaction covers all the
// tables so that they do not disagree about where the footage is.
Op<void> rebase_paths(Library lib, std::string from, std::string to) {
  return lib.call([from = std::move(from), to = std::move(to)](Db& db) -> LibraryResult<void> {
    // Every path below `from` holds its last component as written; the rest is compared here.
    const auto head = ovist_protocol::text::path_components(from);
    // A coarse test only: for "/mnt/a" the needle is "a", which also finds "/srv/data". rebased
    // turns such rows down.
    const std::string needle = head.empty() ? std::string() : std::string(head.back());
    LIB_TRY(tx, Transaction::begin(db.conn));
    for (auto [table, column] : {std::pair{"clips", "file"}, std::pair{"clips", "thumbnail"},
                                 std::pair{"segments", "path"}, std::pair{"sessions", "dir"},
                                 std::pair{"session_moves", "from_dir"}, std::pair{"session_moves", "to_dir"},
                                 std::pair{"own_session_folders", "dir"}}) {
      // Table and column names cannot be bound as parameters, so they are formatted in from the
      // fixed list above. The needle is data and is bound.
      LIB_TRY(st, db.conn.prepare(fmt::format("SELECT rowid, {1} FROM {0} WHERE {1} IS NOT NULL AND instr({1}, ?1) > 0",
                                              table, column)));
      LIB_CHECK(sql::bind(st, 1, needle));
      // A path that does not read is passed over, named by its rowid; the others follow the volume.
      using Path = std::pair<std::int64_t, std::string>;
      // Rows are read to the end before any is updated, since the updates change the same column
      // that the query searches.
      LIB_TRY(found, readable_rows<Path>(st, table, 0, std::numeric_limits<std::size_t>::max(),
                                         [](const sql::Statement& row) -> LibraryResult<Path> {
                                           LIB_TRY(id, sql::int_column(row, 0));
                                           LIB_TRY(path, sql::text_column(row, 1));
                                           return Path{id, std::move(path)};
                                         }));
      std::vector<Path> moved;
      for (auto& [row, path] : found)
        if (auto now = rebased(path, from, to)) moved.emplace_back(row, std::move(*now));
      for (const auto& [row, path] : moved) {
        LIB_TRY(up, db.conn.prepare(fmt::format("UPDATE {0} SET {1} = ?2 WHERE rowid = ?1", table, column)));
        // The rowid ties the new path to the exact row it was read from, so the same update works
        // for tables with different keys.
        LIB_CHECK(sql::bind_all(up, row, path));
        LIB_CHECK(up.run());
      }
    }
    // The folders the sessions' local targets name follow too: every path a session reports
    // names where its footage is.
    LIB_TRY(st, db.conn.prepare("SELECT rowid, targets FROM sessions WHERE instr(targets, ?1) > 0"));
    LIB_CHECK(sql::bind(st, 1, needle));
    using Targets = std::pair<std::int64_t, std::vector<pl::StorageTarget>>;
    LIB_TRY(found, readable_rows<Targets>(st, "sessions", 0, std::numeric_limits<std::size_t>::max(),
                                          [](const sql::Statement& row) -> LibraryResult<Targets> {
                                            LIB_TRY(id, sql::int_column(row, 0));
                                            LIB_TRY(targets, sql::from_json_text<std::vector<pl::StorageTarget>>(row, 1));
                                            return Targets{id, std::move(targets)};
                                          }));
    for (auto& [row, targets] : found) {
      bool changed = false;
      for (auto& target : targets)
        if (auto* local = target.get<pl::LocalDisk>())
          if (auto now = rebased(local->dir, from, to)) {
            local->dir = std::move(*now);
            changed = true;
          }
      // Rows that merely contained the needle are not rewritten; their JSON text stays as it was.
      if (!changed) continue;
      LIB_TRY(text, sql::to_json_text(targets));
      LIB_TRY(up, db.conn.prepare("UPDATE sessions SET targets = ?2 WHERE rowid = ?1"));
      LIB_CHECK(sql::bind_all(up, row, text));
      LIB_CHECK(up.run());
    }
    // The one commit for the path columns and the session targets alike.
    return tx.commit();
  });
}

}  // namespace ovist_recorder::library::volumes
