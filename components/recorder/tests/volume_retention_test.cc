// The retention rule, as one table of small libraries: which ended sessions go, in which order
// and why, from their ages, the trash, the volumes' caps and presence, and the sessions kept.
#include "recorder/volumes/retention.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "volume_layouts.h"

namespace ovist_recorder::testing {
namespace retention_rule {
namespace {

namespace pl = ovist_protocol::library;
namespace vol = ::ovist_recorder::volumes;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;
using ovist_protocol::VolumeId;

// Decimal gigabyte, in 64 bits because figures such as 5 * kGb and 90 * kGb do not fit in 32.
constexpr std::uint64_t kGb = 1'000'000'000;
// A fixed clock reading in milliseconds. Sessions are dated back from it and it is also passed to
// the rule as the current time, so an age in the table is exact to the millisecond and limits can
// be hit precisely.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = vol::kDayMs;
// 14 days kept and a grace of 10 minutes for the trash. Both limits are exclusive in the table: a
// session aged exactly 14 * kDay stays, and so does one trashed exactly 10 * kMinute ago. Changing
// either number shifts which rows sit on the limit.
const vol::RetentionRules kRules{14, std::chrono::minutes(10)};

using volume_layouts::id_of;
using volume_layouts::sid;
using volume_layouts::vid;
using volume_layouts::volume;
// `used` is what the cap cases turn on, set against the cap given to `volume`. It is independent
// of the sessions' bytes, so a row may state more use than its sessions add up to.
pl::VolumeStatus status(int n, std::uint64_t used, bool connected = true) {
  pl::VolumeStatus s;
  s.id = vid(n);
  s.path = fmt::format("/v/{}", n);
  s.connected = connected;
  // The same in every row, so no expected result here depends on free space.
  s.free = 100 * kGb;
  s.used = used;
  return s;
}

// Session `n` on volume `on` (0: none), ended `age_ms` ago, trashed `trashed_ms` ago when given.
vol::EndedSession session(int n, int on, std::uint64_t bytes, std::int64_t age_ms,
                          std::optional<std::int64_t> trashed_ms = std::nullopt) {
  vol::EndedSession s;
  s.session_id = sid(n);
  s.ended_at = UnixMillis{kNow - age_ms};
  // Tests whether a value was given, not whether it is nonzero: trashed 0 ms ago would still count
  // as trashed.
  if (trashed_ms) s.trashed_at = UnixMillis{kNow - *trashed_ms};
  // With 0 the id stays unset, which the rows on sessions without a volume rely on; volumes are
  // therefore numbered from 1.
  if (on) s.volume_id = vid(on);
  s.bytes = bytes;
  return s;
}

// Removals as short texts: "3 expired", "4 trashed", "5 cap", "6 expired cap".
std::vector<std::string> texts(const std::vector<vol::SessionRemoval>& removals) {
  std::vector<std::string> out;
  for (const auto& r : removals) {
    // In the 36-character UUID form the first four groups and their hyphens take 24 characters, so
    // this reads the last group. stoi drops its leading zeros: 000000000003 becomes "3".
    auto t = std::to_string(std::stoi(r.session_id.to_string().substr(24)));
    // The reasons are independent and appended in this fixed order, so expected texts must say
    // "expired trashed" or "expired cap", not the reverse.
    if (r.expired) t += " expired";
    if (r.trashed) t += " trashed";
    if (r.over_cap) t += " cap";
    out.push_back(t);
  }
  return out;
}

// Rows are filled by position, so a new or moved field must be matched in each row. `kept` holds
// session numbers, and `removals` lists the expected texts in the order of removal.
struct Case {
  const char* name;
  std::vector<pl::StorageVolume> volumes;
  std::vector<pl::VolumeStatus> statuses;
  std::vector<vol::EndedSession> sessions;
  std::set<int> kept;
  std::vector<std::string> removals;
};

TEST(VolumeRetention, TheRule) {
  using R = pl::VolumeRole;
  // The excess is use minus cap, and each removal lowers it by the session's bytes. With 6 GB used
  // and a cap of 3 GB it is 3 GB: the oldest 2 GB session leaves 1 GB, the next covers that, and
  // the third stays. If the oldest is kept, the second and third go instead.
  const std::vector<Case> cases{
      {"expired once older than the days kept; the last day itself stays",
       {volume(1, R::record)},
       {status(1, 0)},
       {session(1, 1, 10, 15 * kDay), session(2, 1, 10, 14 * kDay), session(3, 1, 10, 13 * kDay)},
       {},
       {"1 expired"}},
      {"trashed past the grace; one trashed within it stays, and an expired one tells both",
       {volume(1, R::record)},
       {status(1, 0)},
       {session(1, 1, 10, 20 * kDay, 11 * kMinute), session(2, 1, 10, kDay, 11 * kMinute),
        session(3, 1, 10, kDay, 5 * kMinute), session(4, 1, 10, kDay, 10 * kMinute)},
       {},
       {"1 expired trashed", "2 trashed"}},
      {"a volume 3 GB over its cap of 2 GB sessions loses the oldest two; the third stays",
       {volume(1, R::record, 3 * kGb)},
       {status(1, 6 * kGb)},
       {session(1, 1, 2 * kGb, 3 * kDay), session(2, 1, 2 * kGb, 2 * kDay), session(3, 1, 2 * kGb, kDay)},
       {},
       {"1 cap", "2 cap"}},
      {"once the excess is covered only expiry and the trash remove from the volume",
       {volume(1, R::record, 3 * kGb)},
       {status(1, 4 * kGb)},
       {session(1, 1, 2 * kGb, 3 * kDay), session(2, 1, kGb, 2 * kDay), session(3, 1, kGb, kDay, 11 * kMinute)},
       {},
       {"1 cap", "3 trashed"}},
      {"an expired session lowers its volume's excess too",
       {volume(1, R::record, 3 * kGb)},
       {status(1, 4 * kGb)},
       {session(1, 1, kGb, 20 * kDay), session(2, 1, kGb, kDay)},
       {},
       {"1 expired cap"}},
      {"a kept session lowers nothing: the next on its volume goes in its place",
       {volume(1, R::record, 3 * kGb)},
       {status(1, 6 * kGb)},
       {session(1, 1, 2 * kGb, 3 * kDay), session(2, 1, 2 * kGb, 2 * kDay), session(3, 1, 2 * kGb, kDay)},
       {1},
       {"2 cap", "3 cap"}},
      {"a kept session stays whatever its age",
       {volume(1, R::record)},
       {status(1, 0)},
       {session(1, 1, 10, 20 * kDay, 20 * kMinute), session(2, 1, 10, 20 * kDay)},
       {1},
       {"2 expired"}},
      {"each capped volume has its own excess; an uncapped one is never over",
       {volume(1, R::record, 3 * kGb), volume(2, R::overflow, kGb), volume(3, R::overflow)},
       {status(1, 4 * kGb), status(2, kGb), status(3, 90 * kGb)},
       {session(1, 2, 2 * kGb, 4 * kDay), session(2, 3, 2 * kGb, 3 * kDay), session(3, 1, 2 * kGb, 2 * kDay),
        session(4, 1, 2 * kGb, kDay)},
       {},
       {"3 cap"}},
      {"footage on a volume that is not connected stays, however old or over its cap",
       {volume(1, R::record), volume(2, R::overflow, kGb)},
       {status(1, 0), status(2, 5 * kGb, false)},
       {session(1, 2, kGb, 20 * kDay, 20 * kMinute), session(2, 2, kGb, kDay), session(3, 1, 10, 20 * kDay)},
       {},
       {"3 expired"}},
      {"a volume without any status counts as absent",
       {volume(1, R::record), volume(2, R::overflow)},
       {status(1, 0)},
       {session(1, 2, 10, 20 * kDay), session(2, 1, 10, 20 * kDay)},
       {},
       {"2 expired"}},
      {"a session without a volume is the first record volume's: that one's cap counts",
       {volume(2, R::overflow, kGb), volume(1, R::record, kGb), volume(3, R::record)},
       {status(1, 2 * kGb), status(2, 9 * kGb), status(3, 0)},
       {session(1, 0, kGb, kDay), session(2, 0, kGb, kDay / 2)},
       {},
       {"1 cap"}},
      {"a session without a volume stays when the first record volume is not connected",
       {volume(1, R::record), volume(2, R::record)},
       {status(1, 0, false), status(2, 0)},
       {session(1, 0, 10, 20 * kDay), session(2, 2, 10, 20 * kDay)},
       {},
       {"2 expired"}},
      {"without a record volume a session without one goes by its age and the trash only",
       {volume(1, R::overflow, kGb)},
       {status(1, 9 * kGb)},
       {session(1, 0, 10, 20 * kDay), session(2, 0, 10, kDay), session(3, 0, 10, kDay, 20 * kMinute)},
       {},
       {"1 expired", "3 trashed"}},
      {"without any volume only age and the trash count; a volume nobody knows is absent",
       {},
       {},
       {session(1, 0, 10, 20 * kDay), session(2, 0, 10, kDay, 20 * kMinute), session(3, 4, 10, 20 * kDay)},
       {},
       {"1 expired", "2 trashed"}},
      {"the oldest go first whatever the order given; sessions that ended together keep it",
       {volume(1, R::record, kGb)},
       {status(1, 2 * kGb)},
       {session(3, 1, kGb, kDay), session(2, 1, kGb, 2 * kDay), session(1, 1, kGb, 2 * kDay)},
       {},
       {"2 cap"}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure's output. The check below does not end the test, so the remaining
    // rows still run.
    SCOPED_TRACE(c.name);
    std::set<SessionId> kept;
    for (const int n : c.kept) kept.insert(sid(n));
    const auto got = vol::sessions_to_remove(c.sessions, c.volumes, c.statuses, kept, UnixMillis{kNow}, kRules);
    // Compares whole lists, so a missing or extra removal, a wrong reason and a wrong order all
    // fail.
    EXPECT_EQ(texts(got), c.removals);
  }
}

}  // namespace
}  // namespace retention_rule
}  // namespace ovist_recorder::testing
