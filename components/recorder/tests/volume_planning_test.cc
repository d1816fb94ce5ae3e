// The pure volume decisions: room, the next record volume, the status-list change test and the
// room planner, as tables of small volume layouts.
#include "recorder/volumes/planning.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <variant>
#include <vector>

#include "volume_layouts.h"

namespace ovist_recorder::testing {
namespace {

namespace pl = ovist_protocol::library;
namespace vol = ::ovist_recorder::volumes;
using ovist_protocol::ClipId;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;
using ovist_protocol::VolumeId;

// The reserve is the free space a drive must keep. Case tables write free as kReserve plus or
// minus a few bytes, so the room or the missing amount can be read off directly.
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kReserve = 2 * kGiB;
// A fixed time, so that ages and the order of footage do not depend on the clock.
constexpr std::int64_t kNow = 1'700'000'000'000;

using volume_layouts::id_of;
using volume_layouts::sid;
using volume_layouts::vid;
using volume_layouts::volume;
ClipId cid(int n) { return id_of<ClipId>(n); }
// With a number the footage is to be moved to that volume; without one it is left to expire. The
// role stays overflow, so it is the state alone that sets this volume apart.
pl::StorageVolume retiring(int n, std::optional<int> to) {
  auto v = volume(n, pl::VolumeRole::overflow);
  pl::RetiringVolume r;
  r.footage = to ? pl::RetiringFootage{pl::MoveFootageTo{vid(*to)}} : pl::RetiringFootage{pl::ExpireFootage{}};
  v.state = pl::VolumeState{r};
  return v;
}
// Uses the same number for id and path as volume(), so volume n and status n belong together. The
// fields not set here keep their defaults.
pl::VolumeStatus status(int n, std::uint64_t free, std::uint64_t used = 0, bool connected = true) {
  pl::VolumeStatus s;
  s.id = vid(n);
  s.path = fmt::format("/v/{}", n);
  s.connected = connected;
  s.free = free;
  s.used = used;
  return s;
}
// Takes an age rather than a time: the larger age_ms, the older the clip. An age of 30 therefore
// goes before one of 10.
vol::FootageClip clip(int n, int on, std::uint64_t bytes, std::int64_t age_ms, bool starred = false, bool trash = false) {
  return vol::FootageClip{cid(n), vid(on), bytes, UnixMillis{kNow - age_ms}, starred, trash};
}
vol::FootageSession session(int n, int on, std::uint64_t bytes, std::int64_t age_ms) {
  return vol::FootageSession{sid(n), vid(on), bytes, UnixMillis{kNow - age_ms}};
}

// Actions as short texts: "move clip 3 1>2", "delete clip 3 1", "move session 4 1>2".
std::vector<std::string> texts(const std::vector<vol::FootageAction>& actions) {
  // The first 24 characters of an id are the four leading groups with their hyphens; the last 12
  // are the zero-padded number from id_of. "000000000003" gives 3.
  const auto n = [](const auto& id) { return std::stoi(id.to_string().substr(24)); };
  std::vector<std::string> out;
  for (const auto& a : actions) {
    // An action that matches none of these branches adds no text, so a new kind of action needs a
    // branch here or the tables would not notice it.
    if (const auto* m = std::get_if<vol::actions::MoveClip>(&a))
      out.push_back(fmt::format("move clip {} {}>{}", n(m->clip_id), n(m->from), n(m->to)));
    else if (const auto* d = std::get_if<vol::actions::DeleteClip>(&a))
      out.push_back(fmt::format("delete clip {} {}", n(d->clip_id), n(d->from)));
    else if (const auto* s = std::get_if<vol::actions::MoveSession>(&a))
      out.push_back(fmt::format("move session {} {}>{}", n(s->session_id), n(s->from), n(s->to)));
  }
  return out;
}

pl::VolumePolicy policy(pl::WhenFull when, std::optional<pl::MoveOlder> older = std::nullopt) {
  pl::VolumePolicy p;
  p.when_full = when;
  p.move_older = older;
  return p;
}

// Room is the smaller of free minus reserve and cap minus used. Both are unsigned, so each has to
// stop at 0 instead of wrapping round to a huge room.
TEST(VolumePlanning, RoomIsFreeAboveTheReserveWithinTheCap) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> cap;
    std::uint64_t free, used, room;
  };
  // In "the cap leaves less" the drive offers 10 - 2 = 8 GiB but the cap only 2 - 1 = 1 GiB, so
  // the room is 1 GiB. In "used beyond the cap" 1 - 3 would go below zero and gives 0.
  const std::vector<Case> cases{
      {"no cap", std::nullopt, 5 * kGiB, 100, 3 * kGiB},
      {"free equal to the reserve", std::nullopt, kReserve, 0, 0},
      {"below the reserve, under its cap", 10 * kGiB, kReserve - 5, 1, 0},
      {"the cap leaves less", 2 * kGiB, 10 * kGiB, kGiB, kGiB},
      {"used beyond the cap", kGiB, 10 * kGiB, 3 * kGiB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vol::room(volume(1, pl::VolumeRole::record, c.cap), status(1, c.free, c.used), kReserve), c.room);
  }
}

TEST(VolumePlanning, TheNextRecordVolume) {
  using R = pl::VolumeRole;
  struct Case {
    const char* name;
    std::vector<pl::StorageVolume> volumes;
    std::vector<pl::VolumeStatus> statuses;
    std::optional<int> chosen;
  };
  // Volumes with room are taken by role: record, overflow, pinned. If none has room, a volume over
  // its cap may still be used while its drive is above the reserve: in the third case volume 1
  // uses 2 GiB of a 1 GiB cap, but has 5 GiB free, and volume 2 sits exactly at the reserve. A
  // drive at the reserve is not chosen even then.
  const std::vector<Case> cases{
      {"an overflow volume with room before a full record volume",
       {volume(1, R::record), volume(2, R::overflow)},
       {status(1, kReserve - 1), status(2, 5 * kGiB)},
       2},
      {"record before overflow and pinned",
       {volume(3, R::pinned), volume(2, R::overflow), volume(1, R::record)},
       {status(1, 5 * kGiB), status(2, 5 * kGiB), status(3, 5 * kGiB)},
       1},
      {"a volume at its cap only when none has room",
       {volume(1, R::record, kGiB), volume(2, R::overflow)},
       {status(1, 5 * kGiB, 2 * kGiB), status(2, kReserve)},
       1},
      {"retiring and disconnected volumes are never chosen",
       {volume(1, R::record), retiring(2, 1)},
       {status(1, 9 * kGiB, 0, false), status(2, 9 * kGiB)},
       std::nullopt},
      {"every drive at the reserve", {volume(1, R::record)}, {status(1, kReserve)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Statuses are matched to volumes by id, not by index: the second case lists volumes as 3, 2,
    // 1 and statuses as 1, 2, 3.
    const auto got = vol::next_record_volume(c.volumes, c.statuses, kReserve);
    EXPECT_EQ(got, c.chosen ? std::optional(vid(*c.chosen)) : std::nullopt);
  }
}

TEST(VolumePlanning, OnlyChangesWorthTellingChangeTheList) {
  const auto base = std::vector{status(1, 5 * kGiB, 3 * kGiB)};
  struct Case {
    const char* name;
    std::function<void(pl::VolumeStatus&)> edit;
    bool changed;
  };
  // Free space has to differ by 0x10000000 bytes, 256 MiB, to count. The starting 5 GiB is an
  // exact multiple of that, so comparing values rounded down to 256 MiB steps would wrongly report
  // the 0xFFFFFFF case. Clip count, path, connection and the start of retiring count at once,
  // whereas last_seen and total do not.
  const std::vector<Case> cases{
      {"100 MB more used", [](auto& s) { s.used += 100'000'000; }, false},
      {"0xFFFFFFF less free", [](auto& s) { s.free -= 0xFFFFFFF; }, false},
      {"one byte more than that", [](auto& s) { s.free -= 0x10000000; }, true},
      {"another sighting and total", [](auto& s) { s.last_seen = UnixMillis{5}; s.total = 1; }, false},
      {"one more clip", [](auto& s) { s.clips += 1; }, true},
      {"another folder", [](auto& s) { s.path += "/"; }, true},
      {"disconnected", [](auto& s) { s.connected = false; }, true},
      {"retiring", [](auto& s) { s.retiring = pl::RetiringProgress{0, 9, std::nullopt}; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto now = base;
    c.edit(now.front());
    EXPECT_EQ(vol::status_list_changed(base, now), c.changed);
  }
  // Both lists are retiring here and differ in done alone, 1 against 5, so moving footage off a
  // volume does not announce the list at every step.
  auto progressed = base;
  progressed.front().retiring = pl::RetiringProgress{1, 9, std::nullopt};
  auto further = progressed;
  further.front().retiring->done = 5;
  EXPECT_FALSE(vol::status_list_changed(progressed, further)) << "done is not compared";
  // A volume that has left the list is a change too.
  EXPECT_TRUE(vol::status_list_changed(base, {}));
}

// Cases fill this by position, so a field added or moved here shifts the values of every row in
// the table.
struct PlanCase {
  const char* name;
  std::vector<pl::StorageVolume> volumes;
  std::vector<pl::VolumeStatus> statuses;
  std::vector<vol::FootageClip> clips;
  std::vector<vol::FootageSession> sessions;
  pl::VolumePolicy policy;
  // Compared in order as well as in content, since the order tells which footage goes first.
  std::vector<std::string> actions;
};

// Retiring volumes are handled before the rest: in the starred case clip 3 leaves volume 2 before
// clip 1 goes to the pinned volume, although clip 1 is older. Footage goes oldest first by its
// time, whatever order the row lists it in, as the afterDays case shows with clips 1, 4, 2.
TEST(VolumePlanning, ThePlanner) {
  using R = pl::VolumeRole;
  using W = pl::WhenFull;
  constexpr std::int64_t kDay = vol::kDayMs;
  // Each planned move uses up room on the target. In the retiring case volume 1 starts with 500:
  // clip 1 leaves 400, clip 2 with 700 is passed over, clip 3 leaves 200, session 1 leaves 50, and
  // session 2 with 100 no longer fits. Making room on a full drive differs: it stops at the first
  // clip that fits nowhere. With a cap of 300, clip 1 leaves 100, clip 2 needs 200, and clip 3
  // stays although its 50 would fit.
  const std::vector<PlanCase> cases{
      {"a drive below the reserve has no room and needs the missing amount",
       {volume(1, R::record), volume(2, R::overflow)},
       {status(1, kReserve - 150), status(2, kReserve + 1000)},
       {clip(1, 1, 100, 30), clip(2, 1, 100, 20), clip(3, 1, 100, 10), clip(4, 2, 10, 40)},
       {},
       policy(W::move_oldest),
       {"move clip 1 1>2", "move clip 2 1>2"}},
      {"deleting covers exactly the missing amount",
       {volume(1, R::record)},
       {status(1, kReserve - 150)},
       {clip(1, 1, 100, 30), clip(2, 1, 100, 20), clip(3, 1, 100, 10)},
       {},
       policy(W::delete_oldest),
       {"delete clip 1 1", "delete clip 2 1"}},
      {"retiring: a clip too big for the target is passed over, later smaller ones still go, sessions after",
       {volume(1, R::record), retiring(2, 1)},
       {status(1, kReserve + 500), status(2, 9 * kGiB, 900)},
       {clip(1, 2, 100, 50, false, true), clip(2, 2, 700, 40), clip(3, 2, 200, 30)},
       {session(1, 2, 150, 60), session(2, 2, 100, 10)},
       policy(W::move_oldest),
       {"move clip 1 2>1", "move clip 3 2>1", "move session 1 2>1"}},
      {"retiring towards a target that is not connected keeps its footage",
       {volume(1, R::record), retiring(2, 1)},
       {status(1, 9 * kGiB, 0, false), status(2, 9 * kGiB)},
       {clip(1, 2, 1, 10)},
       {},
       policy(W::move_oldest),
       {}},
      {"starred clips go to a pinned volume once; one there stays",
       {volume(1, R::record), volume(3, R::pinned), retiring(2, 3)},
       {status(1, 9 * kGiB), status(2, 9 * kGiB), status(3, kReserve + 1000)},
       {clip(1, 1, 100, 30, true), clip(2, 3, 100, 20, true), clip(3, 2, 100, 10, true)},
       {},
       policy(W::move_oldest),
       {"move clip 3 2>3", "move clip 1 1>3"}},
      {"moveOlder {afterDays 1} stops at the first clip younger than a day; sessions are each judged",
       {volume(1, R::record), volume(2, R::overflow)},
       {status(1, 9 * kGiB), status(2, 9 * kGiB)},
       {clip(1, 1, 10, 3 * kDay), clip(2, 1, 10, kDay + 1), clip(3, 1, 10, kDay), clip(4, 1, 10, 2 * kDay)},
       {session(1, 1, 10, kDay - 1), session(2, 1, 10, kDay + 1), session(3, 2, 10, 9 * kDay)},
       policy(W::move_oldest, pl::MoveOlder{1, vid(2)}),
       {"move clip 1 1>2", "move clip 4 1>2", "move clip 2 1>2", "move session 2 1>2"}},
      {"moveOlder leaves starred clips while a pinned volume is connected, even without room",
       {volume(1, R::record), volume(2, R::overflow), volume(3, R::pinned)},
       {status(1, 9 * kGiB), status(2, 9 * kGiB), status(3, kReserve)},
       {clip(1, 1, 10, 3 * kDay, true), clip(2, 1, 10, 2 * kDay)},
       {},
       policy(W::move_oldest, pl::MoveOlder{1, vid(2)}),
       {"move clip 2 1>2"}},
      {"moveOldest never moves off the last volume, and stops at the first clip that fits nowhere",
       {volume(1, R::record), volume(2, R::overflow, 300)},
       {status(1, kReserve - 1000), status(2, 9 * kGiB, 0)},
       {clip(1, 1, 200, 40), clip(2, 1, 200, 30), clip(3, 1, 50, 20), clip(4, 2, 500, 60)},
       {},
       policy(W::move_oldest),
       {"move clip 1 1>2"}},
      {"moveOldest sends only starred clips to a pinned volume",
       {volume(1, R::record), volume(2, R::pinned)},
       {status(1, kReserve - 100), status(2, 9 * kGiB)},
       {clip(1, 1, 100, 40), clip(2, 1, 100, 30, true)},
       {},
       policy(W::move_oldest),
       {"move clip 2 1>2"}},
      {"deleteOldest takes the trash first and spares starred clips; sessions never go",
       {volume(1, R::record, 1000)},
       {status(1, 9 * kGiB, 1300)},
       {clip(1, 1, 100, 90, true), clip(2, 1, 100, 80), clip(3, 1, 150, 10, false, true), clip(4, 1, 100, 70),
        clip(5, 1, 100, 60)},
       {session(1, 1, 900, 100)},
       policy(W::delete_oldest),
       {"delete clip 3 1", "delete clip 2 1", "delete clip 4 1"}},
      {"a volume without a connected status gives no room and its footage is not planned",
       {volume(1, R::record), volume(2, R::overflow), volume(3, R::overflow)},
       {status(1, kReserve - 100), status(2, 9 * kGiB, 0, false)},
       {clip(1, 1, 100, 40), clip(2, 2, 100, 30), clip(3, 3, 100, 20)},
       {},
       policy(W::move_oldest),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The planner gets the time as an argument and returns its decisions without carrying them
    // out, so these rows need no files. For deleting, the row with cap 1000 and 1300 used must
    // free 300: clip 3 from the trash gives 150, clips 2 and 4 give 100 each, and clip 5 stays. An
    // age of exactly kDay is not yet older than one day; one millisecond more is.
    const auto got = vol::plan(c.volumes, c.statuses, c.clips, c.sessions, c.policy, kReserve, UnixMillis{kNow});
    EXPECT_EQ(texts(got), c.actions);
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
