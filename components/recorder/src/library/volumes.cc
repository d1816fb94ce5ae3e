// Volume bookkeeping in the library.
#include "recorder/library/volumes.h"

#include <fmt/format.h>

#include <algorithm>

#include "protocol/catalog/catalog_change.h"
#include "protocol/library/placement.h"
#include "protocol/settings/validation.h"
#include "protocol/text/path_components.h"
#include "recorder/library/changes.h"
#include "recorder/library/open.h"
#include "recorder/library/sql.h"
#include "try.h"

namespace ovist_recorder::library::volumes {
namespace {

namespace cat = ovist_protocol::catalog;
namespace pl = ovist_protocol::library;
namespace ps = ovist_protocol::settings;

// This PC's copies, with or without a volume. ?1 is the device id's canonical text, which holds
// neither `%` nor `_`.
constexpr std::string_view kOnThisPc = "(p.location = ?1 OR p.location LIKE ?1 || ':%')";

std::optional<VolumeId> volume_of(std::string_view key) {
  auto loc = pl::PlacementLocation::from_key(key);
  if (!loc) return std::nullopt;
  const auto* d = loc->get<pl::DeviceLocation>();
  return d ? d->volume_id : std::nullopt;
}

std::uint64_t positive(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

void add(VolumeUsage& u, std::uint64_t b) {
  u.bytes += b;
  u.smallest = u.smallest ? std::min(*u.smallest, b) : b;
}

cat::CatalogEntity clip_entity(const ClipId& id) { return cat::CatalogEntity{cat::ClipEntity{id}}; }

// `path` under `to` in place of `from` when it is `from` or lies below it, compared by whole
// components so that "X", "X/" and "X//." name the same folder; none otherwise.
std::optional<std::string> rebased(std::string_view path, std::string_view from, std::string_view to) {
  if (path.starts_with('/') != from.starts_with('/')) return std::nullopt;
  const auto head = ovist_protocol::text::path_components(from);
  const auto parts = ovist_protocol::text::path_components(path);
  if (parts.size() < head.size() || !std::equal(head.begin(), head.end(), parts.begin())) return std::nullopt;
  std::string out = ps::normal_volume_path(to);
  for (std::size_t i = head.size(); i < parts.size(); ++i) {
    if (!out.ends_with('/')) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

Op<std::vector<ClipFootage>> footage_at_location(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::vector<ClipFootage>> {
    LIB_TRY(device, device_id(db.conn));
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "SELECT c.id, p.location, p.bytes, c.created_at, c.starred, c.file, c.deleted_at IS NOT NULL FROM "
                    "clips c JOIN clip_placements p ON p.clip_id = c.id WHERE {} AND p.state = 'present' AND c.file IS "
                    "NOT NULL ORDER BY c.created_at, c.id",
                    kOnThisPc)));
    LIB_CHECK(sql::bind(st, 1, device.to_string()));
    std::vector<ClipFootage> out;
    for (;;) {
      LIB_TRY(more, st.step());
      if (!more) return out;
      LIB_TRY(id_text, sql::text_column(st, 0));
      LIB_TRY(id, parse_id(id_text));
      LIB_TRY(location, sql::text_column(st, 1));
      LIB_TRY(bytes, sql::int_column(st, 2));
      LIB_TRY(created, sql::int_column(st, 3));
      LIB_TRY(starred, sql::int_column(st, 4));
      LIB_TRY(file, sql::text_column(st, 5));
      LIB_TRY(deleted, sql::int_column(st, 6));
      out.push_back(ClipFootage{std::filesystem::path(std::move(file)), ClipId{id}, positive(bytes),
                                UnixMillis{created}, volume_of(location), starred != 0, deleted != 0});
    }
  });
}

Op<std::optional<clips::ClipRow>> delete_clip_for_room(Library lib, ClipId clip) {
  return lib.call([clip](Db& db) -> LibraryResult<std::optional<clips::ClipRow>> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    LIB_TRY(row, clips::read_clip(db.conn, clip));
    if (!row) return row;
    LIB_TRY(st, db.conn.prepare("DELETE FROM clips WHERE id = ?1"));
    LIB_CHECK(sql::bind(st, 1, clip));
    LIB_CHECK(st.run());
    LIB_CHECK(changes::append(db, ovist_protocol::now_ms(), cat::CatalogChangeKind{cat::ClipPurged{clip}}));
    LIB_CHECK(tx.commit());
    return row;
  });
}

Op<std::vector<ClipId>> adopt_record_volume(Library lib, VolumeId volume) {
  return lib.call([volume](Db& db) -> LibraryResult<std::vector<ClipId>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(device, device_id(db.conn));
    LIB_TRY(sessions, db.conn.prepare("UPDATE sessions SET volume_id = ?2 WHERE volume_id IS NULL AND device_id = ?1"));
    LIB_CHECK(sql::bind_all(sessions, device, volume));
    LIB_CHECK(sessions.run());

    const auto bare = pl::PlacementLocation::device(device);
    LIB_TRY(st, db.conn.prepare("SELECT clip_id FROM clip_placements WHERE location = ?1"));
    LIB_CHECK(sql::bind(st, 1, bare.to_key()));
    std::vector<std::string> texts;
    for (;;) {
      LIB_TRY(more, st.step());
      if (!more) break;
      LIB_TRY(text, sql::text_column(st, 0));
      texts.push_back(std::move(text));
    }
    const UnixMillis at = ovist_protocol::now_ms();
    std::vector<ClipId> moved;
    for (const auto& text : texts) {
      LIB_TRY(uuid, parse_id(text));
      const ClipId id{uuid};
      LIB_TRY(row, clips::read_clip(db.conn, id));
      if (!row) continue;
      const auto* old = pl::find_placement(row->clip.placements, bare);
      if (!old) continue;
      auto placement = *old;
      placement.location = pl::PlacementLocation::device(device, volume);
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

Op<std::map<std::optional<VolumeId>, VolumeUsage>> usage_by_volume(Library lib) {
  using Usage = std::map<std::optional<VolumeId>, VolumeUsage>;
  return lib.call([](Db& db) -> LibraryResult<Usage> {
    LIB_TRY(device, device_id(db.conn));
    Usage out;
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "SELECT p.location, p.bytes FROM clip_placements p WHERE {} AND p.state IN ('present', 'copying')",
                    kOnThisPc)));
    LIB_CHECK(sql::bind(st, 1, device.to_string()));
    for (;;) {
      LIB_TRY(more, st.step());
      if (!more) break;
      LIB_TRY(location, sql::text_column(st, 0));
      LIB_TRY(bytes, sql::int_column(st, 1));
      auto& u = out[volume_of(location)];
      add(u, positive(bytes));
      ++u.clips;
    }
    LIB_TRY(seg, db.conn.prepare("SELECT s.volume_id, COALESCE(SUM(g.size), 0) FROM segments g JOIN sessions s ON s.id = "
                                 "g.session_id WHERE g.dropped_at IS NULL AND s.device_id = ?1 AND s.found = 0 GROUP BY s.id"));
    LIB_CHECK(sql::bind(seg, 1, device));
    for (;;) {
      LIB_TRY(more, seg.step());
      if (!more) break;
      LIB_TRY(volume_text, sql::text_column_opt(seg, 0));
      LIB_TRY(bytes, sql::int_column(seg, 1));
      std::optional<VolumeId> key;
      if (volume_text) {
        LIB_TRY(v, parse_id(*volume_text));
        key = VolumeId{v};
      }
      add(out[key], positive(bytes));
    }
    return out;
  });
}

Op<std::map<VolumeId, UnixMillis>> volume_sightings(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::map<VolumeId, UnixMillis>> {
    LIB_TRY(st, db.conn.prepare("SELECT id, last_seen FROM volumes"));
    std::map<VolumeId, UnixMillis> out;
    for (;;) {
      LIB_TRY(more, st.step());
      if (!more) return out;
      LIB_TRY(text, sql::text_column(st, 0));
      LIB_TRY(id, parse_id(text));
      LIB_TRY(seen, sql::int_column(st, 1));
      out[VolumeId{id}] = UnixMillis{seen};
    }
  });
}

Op<void> mark_volume_seen(Library lib, std::vector<VolumeId> volumes, UnixMillis at) {
  return lib.call([volumes = std::move(volumes), at](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::unsynced_figure));
    for (const auto& v : volumes) {
      LIB_TRY(st, db.conn.prepare("INSERT INTO volumes (id, last_seen) VALUES (?1, ?2) ON CONFLICT (id) DO UPDATE SET "
                                  "last_seen = excluded.last_seen"));
      LIB_CHECK(sql::bind_all(st, v, at));
      LIB_CHECK(st.run());
    }
    return tx.commit();
  });
}

Op<void> rebase_paths(Library lib, std::string from, std::string to) {
  return lib.call([from = std::move(from), to = std::move(to)](Db& db) -> LibraryResult<void> {
    // Every path below `from` holds its last component as written; the rest is compared here.
    const auto head = ovist_protocol::text::path_components(from);
    const std::string needle = head.empty() ? std::string() : std::string(head.back());
    LIB_TRY(tx, Transaction::begin(db.conn));
    for (auto [table, column] : {std::pair{"clips", "file"}, std::pair{"clips", "thumbnail"},
                                 std::pair{"segments", "path"}, std::pair{"sessions", "dir"},
                                 std::pair{"session_moves", "from_dir"}, std::pair{"session_moves", "to_dir"}}) {
      LIB_TRY(st, db.conn.prepare(fmt::format("SELECT rowid, {1} FROM {0} WHERE {1} IS NOT NULL AND instr({1}, ?1) > 0",
                                              table, column)));
      LIB_CHECK(sql::bind(st, 1, needle));
      std::vector<std::pair<std::int64_t, std::string>> moved;
      for (;;) {
        LIB_TRY(more, st.step());
        if (!more) break;
        LIB_TRY(row, sql::int_column(st, 0));
        LIB_TRY(path, sql::text_column(st, 1));
        if (auto now = rebased(path, from, to)) moved.emplace_back(row, std::move(*now));
      }
      for (const auto& [row, path] : moved) {
        LIB_TRY(up, db.conn.prepare(fmt::format("UPDATE {0} SET {1} = ?2 WHERE rowid = ?1", table, column)));
        LIB_CHECK(sql::bind_all(up, row, path));
        LIB_CHECK(up.run());
      }
    }
    return tx.commit();
  });
}

}  // namespace ovist_recorder::library::volumes
