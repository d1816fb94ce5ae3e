// Replay of a session's segment journal: order checks, evictions, and a torn last line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/library/segment_journal.h"

namespace ovist_protocol::library {
namespace {

// Both results are dereferenced at once, so the texts must be valid ids. kOther stands for a
// session that does not own the journal.
const SessionId kSession = *SessionId::parse("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d80");
const SessionId kOther = *SessionId::parse("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81");
constexpr const char* kPath = "D:/lib/sessions/x/index.jsonl";

Record session(SessionId id = kSession) { return Record{SessionRecord{id}}; }
// Length and size are the same for each segment, so its end is its start plus 2'000'000.
Record sealed(std::uint32_t seq, std::int64_t start, SessionId id = kSession) {
  return Record{SealedRecord{SegmentInfo{id, SegmentSeq{seq}, MediaTime{start}, MediaTime{2'000'000}, Bytes{100}}}};
}
Record evicted(std::uint32_t seq) { return Record{EvictedRecord{SegmentSeq{seq}}}; }

// Returns the numbers in the container's own order, so comparisons with it check the order too.
std::vector<std::uint32_t> present(const JournalState& s) {
  std::vector<std::uint32_t> out;
  for (const auto& [seq, _] : s.segments) out.push_back(seq);
  return out;
}

TEST(SegmentJournal, Replay) {
  struct Row {
    const char* name;
    std::vector<Record> records;
    std::string error;  // empty: replays
    std::vector<std::uint32_t> present;
    std::uint32_t next;
    std::int64_t sealed_until;
  };
  // In the row evicted in between, segment 0 ends at 2'000'005 and is removed. Segment 1 may then
  // start at 0, before the evicted one, but its end at 2'000'000 does not move sealed_until back.
  // Eviction frees no number, so next is 2. Starts have to increase but may overlap the previous
  // segment: 1 after 0 is accepted and gives 2'000'001. A journal that does not begin with a
  // session record counts as empty.
  const Row rows[] = {
      {"session only", {session()}, "", {}, 0, 0},
      {"in order", {session(), sealed(0, 0), sealed(1, 2'000'000), sealed(2, 4'000'000)}, "", {0, 1, 2}, 3, 6'000'000},
      {"evicted in between", {session(), sealed(0, 5), evicted(0), sealed(1, 0)}, "", {1}, 2, 2'000'005},
      {"evicting an unknown number", {session(), sealed(0, 0), evicted(7)}, "", {0}, 1, 2'000'000},
      {"later session record ignored", {session(), sealed(0, 0), session(kOther), sealed(1, 1)}, "", {0, 1}, 2,
       2'000'001},
      {"empty", {}, "segment index journal D:/lib/sessions/x/index.jsonl is empty", {}, 0, 0},
      {"first is not a session", {sealed(0, 0)}, "segment index journal D:/lib/sessions/x/index.jsonl is empty", {}, 0,
       0},
      {"skips a number", {session(), sealed(0, 0), sealed(2, 1)}, "segment 2 is out of order; next expected is 1", {}, 0,
       0},
      {"same start", {session(), sealed(0, 7), sealed(1, 7)}, "segment 1 starts at 7, not after the previous one at 7",
       {}, 0, 0},
      {"another session's segment", {session(), sealed(0, 0, kOther)},
       "segment belongs to session 0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81, index is for "
       "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d80",
       {}, 0, 0},
  };
  for (const auto& row : rows) {
    auto s = replay_journal(kPath, row.records);
    // Rows with an error stop here; their last three columns are not looked at.
    if (!row.error.empty()) {
      ASSERT_FALSE(s) << row.name;
      EXPECT_EQ(s.error(), row.error) << row.name;
      continue;
    }
    ASSERT_TRUE(s) << row.name << ": " << s.error();
    EXPECT_EQ(s->session_id, kSession) << row.name;
    EXPECT_EQ(present(*s), row.present) << row.name;
    EXPECT_EQ(s->next_seq.value, row.next) << row.name;
    EXPECT_EQ(s->sealed_until.value, row.sealed_until) << row.name;
  }
}

TEST(SegmentJournal, RefusedSealLeavesStateUnchanged) {
  auto s = replay_journal(kPath, {session(), sealed(0, 0)});
  ASSERT_TRUE(s);
  auto before = *s;
  // Segment 2 is refused because 1 is expected. Comparing the whole state shows that a refusal
  // leaves no partial change behind.
  EXPECT_FALSE(s->apply(sealed(2, 5)));
  EXPECT_EQ(*s, before);
}

std::string text_of(const std::vector<Record>& records) {
  std::string text;
  for (const auto& r : records) text += journal_line(r);
  return text;
}

// A crash mid-write leaves a last line without its line feed; it is not read, every earlier
// segment survives, and the caller learns where to cut the file back to.
TEST(SegmentJournal, TornLastLineIsDroppedAndEarlierSegmentsKept) {
  const std::string whole = text_of({session(), sealed(0, 0), sealed(1, 2'000'000)});
  const std::string next = journal_line(sealed(2, 4'000'000));
  // cut runs from nothing to the whole line without its line feed. At 0 there is no tail to
  // report. At the last step the JSON is complete and the segment is still not counted, since only
  // the line feed completes a line.
  for (std::size_t cut = 0; cut < next.size(); ++cut) {
    auto text = whole + next.substr(0, cut);
    auto j = read_journal_text(kPath, text);
    ASSERT_TRUE(j) << cut << ": " << j.error();
    EXPECT_EQ(present(j->state), (std::vector<std::uint32_t>{0, 1})) << cut;
    EXPECT_EQ(j->complete_size, whole.size()) << cut;
    EXPECT_EQ(j->torn_tail, cut > 0) << cut;
  }
  auto j = read_journal_text(kPath, whole + next);
  ASSERT_TRUE(j);
  EXPECT_EQ(present(j->state), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_FALSE(j->torn_tail);
}

TEST(SegmentJournal, InvalidCompleteLineIsRefusedWithItsNumber) {
  // The second line has its line feed, so it is not torn. A sealed record without its segment
  // refuses the whole journal, even though a good line follows.
  const std::string text = journal_line(session()) + "{\"type\":\"sealed\"}\n" + journal_line(sealed(0, 0));
  auto j = read_journal_text(kPath, text);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error(), "segment index journal D:/lib/sessions/x/index.jsonl line 2 is invalid");
  // Dropping the torn line leaves no record at all, which is reported as the empty case.
  auto torn_only = read_journal_text(kPath, "{\"type\":\"sess");
  ASSERT_FALSE(torn_only);
  EXPECT_EQ(torn_only.error(), "segment index journal D:/lib/sessions/x/index.jsonl is empty");
}

}  // namespace
}  // namespace ovist_protocol::library
