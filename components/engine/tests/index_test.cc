// The segment index: seal checks, retention and leases, coverage, and the journal on disk.
#include "engine/index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "../src/mp4/media_times.h"
#include "protocol/library/segment_journal.h"
#include "support/faulty_file_ops.h"
#include "temp_dir.h"

namespace ovist_engine::index {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::Bytes;
using testing::TempDir;

// An existing session folder as the recorder opens it: its journal replayed, leftover files of
// evicted segments deleted.
std::expected<std::shared_ptr<SegmentIndex>, SegmentIndexError> open_session(
    std::shared_ptr<store::FolderSegmentStore> store, const SessionId& session) {
  // The journal is read through the store's own file operations, so a fault injected into the
  // store can hit the replay too. The store is moved away just in the last step, after its root
  // has been used.
  auto opened = read_journal(store->shared_ops(), store::session_dir(store->root(), session) / kJournalName);
  if (!opened) return std::unexpected(opened.error());
  return open_index(std::move(store), std::move(*opened));
}

// One second: media times here count microseconds.
constexpr std::int64_t kS = 1'000'000;
const SessionId kSession = SessionId::parse("0190c3de-0000-7000-8000-000000000000").value();

// A negative start, the default, stands for seq times 2 s, so segment(10) covers [20 s, 22 s). A
// segment that really starts before zero cannot be made this way; far_line() is there for that.
SegmentInfo segment(std::uint32_t seq, std::int64_t start = -1, std::int64_t duration = 2 * kS) {
  return SegmentInfo{kSession, SegmentSeq{seq}, MediaTime{start < 0 ? seq * 2 * kS : start}, MediaTime{duration},
                     Bytes{100}};
}

// Without a store or a journal, seals change memory alone and need no segment files.
std::shared_ptr<SegmentIndex> memory_index(std::optional<MediaTime> retention = std::nullopt) {
  IndexState state;
  state.session_id = kSession;
  return SegmentIndex::new_shared(std::move(state), nullptr, retention);
}

// Binary mode keeps the bytes exact for the journal comparisons. A file that cannot be opened
// reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A session folder whose segment files exist, so a seal can sync them.
struct Session {
  // Members are initialised in this order: the store needs dir and ops, and the journal path needs
  // dir.
  TempDir dir;
  std::shared_ptr<ovist_runtime::files::testing::FaultyFileOps> ops = std::make_shared<ovist_runtime::files::testing::FaultyFileOps>();
  std::shared_ptr<store::FolderSegmentStore> store = std::make_shared<store::FolderSegmentStore>(dir.path(), ops);
  // Spelled out by hand, and it must name the same file as the path in open_session(), since tests
  // write here and then replay through there.
  std::filesystem::path journal = dir.path() / kSession.to_string() / "index.jsonl";

  // Creates no folders, so the session folder must exist first, for example through
  // create_session(). The single byte need not match the size in the SegmentInfo: the seals below
  // succeed with 4567.
  void touch(std::uint32_t seq) const { std::ofstream(store->path(SegmentKey{kSession, SegmentSeq{seq}})) << "x"; }
};

TEST(SegmentIndex, SealRefusalsAndCoverageTexts) {
  auto index = memory_index();
  ASSERT_TRUE(index->seal(segment(0, 0)));
  ASSERT_TRUE(index->seal(segment(1, 2 * kS)));
  ASSERT_TRUE(index->seal(segment(2, 4 * kS)));

  // Sequence number and start are right for the next segment, which leaves the session as the one
  // reason to refuse it.
  auto other = segment(3);
  other.session_id = SessionId::parse("0190c3de-0000-7000-8000-000000000001").value();
  struct Case {
    SegmentInfo segment;
    const char* text;
  };
  // The second case has the expected number but starts exactly where segment 2 starts. The start
  // must be strictly later than the previous start; it is not compared with the previous end.
  for (const auto& c : {
           Case{segment(2, 6 * kS), "segment 2 is out of order; next expected is 3"},
           Case{segment(3, 4 * kS), "segment 3 starts at MediaTime(4000000), not after the previous one at MediaTime(4000000)"},
           Case{other, "segment belongs to session 0190c3de-0000-7000-8000-000000000001, index is for "
                       "0190c3de-0000-7000-8000-000000000000"},
       }) {
    auto r = index->seal(c.segment);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
  }
  // Refused seals use up no sequence number.
  EXPECT_EQ(index->next_seq().value, 3u);

  auto fresh = memory_index();
  // The first segment may start at any time, here 123 µs, while its successor must still be number
  // 1.
  ASSERT_TRUE(fresh->seal(segment(0, 123)));
  EXPECT_EQ(fresh->seal(segment(2)).error().display(), "segment 2 is out of order; next expected is 1");

  // Coverage: a range ending at sealed_until is served, one µs more is not yet available.
  auto served = index->covering(MediaTime{1 * kS}, MediaTime{6 * kS});
  ASSERT_TRUE(served);
  // [1 s, 6 s) touches [0, 2 s), [2 s, 4 s) and [4 s, 6 s).
  EXPECT_EQ(served->segments.size(), 3u);
  // The result of covering() holds a lease for as long as served lives, which protects its
  // segments from eviction.
  EXPECT_EQ(index->lease_count(), 1u);
  auto late = index->covering(MediaTime{1 * kS}, MediaTime{6 * kS + 1});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(),
            "range ends at MediaTime(6000001), but segments are sealed only until MediaTime(6000000)");
  // A range reaching before seq 0 is served.
  EXPECT_TRUE(index->covering(MediaTime{-5 * kS}, MediaTime{1 * kS}));
}

TEST(SegmentIndex, RetentionEvictsOldSegmentsButKeepsLeasedOnes) {
  auto index = memory_index(MediaTime{30 * kS});
  // A lease inside segment 10 [20 s, 22 s); one over segment 19 [38 s, 40 s) that only touches
  // the end of segment 18.
  auto kept = index->lease(MediaTime{21 * kS}, MediaTime{21 * kS + 1});
  // Both leases are taken before any segment exists: they cover time ranges, not segments. Ranges
  // are half-open, so segment 18, [36 s, 38 s), does not overlap this one.
  auto touching = index->lease(MediaTime{38 * kS}, MediaTime{39 * kS});
  std::vector<std::uint32_t> evicted;
  for (std::uint32_t seq = 0; seq < 50; ++seq) {
    auto r = index->seal(segment(seq));
    ASSERT_TRUE(r) << r.error().display();
    for (const auto& s : r->evicted) evicted.push_back(s.seq.value);
  }
  // Fifty segments of 2 s end at 100 s, and 30 s of retention puts the limit at 70 s.
  EXPECT_EQ(index->sealed_until().value, 100 * kS);
  std::vector<std::uint32_t> remaining;
  for (const auto& s : index->list()) remaining.push_back(s.seq.value);
  std::vector<std::uint32_t> expected{10, 19};
  // Segment 34 is [68 s, 70 s) and ends on the limit, so it goes; 35 is the first that stays on
  // its age.
  for (std::uint32_t seq = 35; seq < 50; ++seq) expected.push_back(seq);
  EXPECT_EQ(remaining, expected) << "everything ending at or before 70 s goes, except the leased segment";
  // Segments 0 to 34 are 35 candidates, less the leased 10 and 19.
  EXPECT_EQ(evicted.size(), 33u);

  // With seq 0 gone, a range from before the oldest consecutive run has expired.
  auto expired = index->covering(MediaTime{60 * kS}, MediaTime{80 * kS});
  ASSERT_FALSE(expired);
  // The limit named is the start of segment 35, where the unbroken run begins. Segment 19 is still
  // held but stands alone, so it does not count.
  EXPECT_EQ(expired.error().display(),
            "range starts at MediaTime(60000000), but media before MediaTime(70000000) was discarded");
  // A gap in the seqs inside the range has expired too.
  EXPECT_FALSE(index->covering(MediaTime{20 * kS}, MediaTime{80 * kS}));
  // Once the leases are gone, the next seal evicts what they kept.
  kept = index->lease(MediaTime{0}, MediaTime{0});
  // Assigning drops the earlier leases. The empty ranges that replace them overlap no segment.
  touching = index->lease(MediaTime{0}, MediaTime{0});
  auto r = index->seal(segment(50));
  ASSERT_TRUE(r);
  // Segments 10 and 19, now free, and 35: the end moves to 102 s and the limit to 72 s, where
  // segment 35 ends.
  EXPECT_EQ(r->evicted.size(), 3u);
}

TEST(SegmentIndexJournal, LinesAreByteExactAndReplay) {
  Session s;
  // Creating the session already writes the journal's first line, the session record.
  auto index = create_session(s.store, kSession, std::nullopt);
  ASSERT_TRUE(index) << index.error().display();
  s.touch(0);
  s.touch(1);
  ASSERT_TRUE((*index)->seal(SegmentInfo{kSession, SegmentSeq{0}, MediaTime{0}, MediaTime{2 * kS}, Bytes{4567}}));
  ASSERT_TRUE((*index)->seal(SegmentInfo{kSession, SegmentSeq{1}, MediaTime{2 * kS}, MediaTime{2 * kS}, Bytes{89}}));
  // Key order, spacing and the newline that ends each line are all part of the format checked
  // here. Times are in microseconds.
  EXPECT_EQ(slurp(s.journal),
            "{\"type\":\"session\",\"sessionId\":\"0190c3de-0000-7000-8000-000000000000\"}\n"
            "{\"type\":\"sealed\",\"segment\":{\"sessionId\":\"0190c3de-0000-7000-8000-000000000000\",\"seq\":0,"
            "\"start\":0,\"duration\":2000000,\"size\":4567}}\n"
            "{\"type\":\"sealed\",\"segment\":{\"sessionId\":\"0190c3de-0000-7000-8000-000000000000\",\"seq\":1,"
            "\"start\":2000000,\"duration\":2000000,\"size\":89}}\n");
  // A second creation is refused and does not overwrite the journal.
  EXPECT_EQ(create_session(s.store, kSession, std::nullopt).error().display(),
            "segment index journal " + s.journal.string() + " already exists");
  // Lets go of the index, and with it the journal it writes to, before the file is opened again.
  index->reset();

  auto reopened = open_session(s.store, kSession);
  ASSERT_TRUE(reopened) << reopened.error().display();
  EXPECT_EQ((*reopened)->list().size(), 2u);
  EXPECT_EQ((*reopened)->next_seq().value, 2u);
  // Replay rebuilds this from the last segment: start 2 s plus duration 2 s.
  EXPECT_EQ((*reopened)->sealed_until().value, 4 * kS);
}

// The text comes from the protocol library's own journal writer and ends with the newline, so
// lines can simply be joined.
std::string line_of(const pl::Record& r) { return pl::journal_line(r); }
std::string session_line(SessionId id = kSession) { return line_of(pl::Record{pl::SessionRecord{id}}); }
std::string sealed_line(std::uint32_t seq, std::int64_t start, SessionId id = kSession) {
  auto info = segment(seq, start);
  info.session_id = id;
  return line_of(pl::Record{pl::SealedRecord{info}});
}
// Builds the record directly because segment() would replace a negative start with its default.
std::string far_line(std::int64_t start, std::int64_t duration) {
  return line_of(pl::Record{pl::SealedRecord{SegmentInfo{kSession, SegmentSeq{0}, MediaTime{start}, MediaTime{duration}, Bytes{100}}}});
}
std::string evicted_line(std::uint32_t seq) { return line_of(pl::Record{pl::EvictedRecord{SegmentSeq{seq}}}); }

TEST(SegmentIndexJournal, TornTailIsCutBack) {
  Session s;
  // The returned index is dropped at once; what counts is the journal with its session line.
  ASSERT_TRUE(create_session(s.store, kSession, std::nullopt));
  const std::string whole = slurp(s.journal) +
                            "{\"type\":\"sealed\",\"segment\":{\"sessionId\":\"0190c3de-0000-7000-8000-000000000000\","
                            "\"seq\":0,\"start\":0,\"duration\":2000000,\"size\":1}}\n";
  // Opening truncates the file, so the complete lines are written again, followed by the torn one.
  std::ofstream(s.journal, std::ios::binary) << whole << "{\"type\":\"sealed\",\"segm";
  auto index = open_session(s.store, kSession);
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_EQ((*index)->list().size(), 1u);
  EXPECT_EQ(slurp(s.journal), whole);
  s.touch(1);
  // Replay took segment 0 from the journal without its file being there, but a seal syncs the
  // file, so segment 1 needed touch().
  ASSERT_TRUE((*index)->seal(segment(1)));
  index->reset();
  EXPECT_EQ(open_session(s.store, kSession).value()->list().size(), 2u) << "the next line starts on its own line";
}

// A crash may stop the last line anywhere: every earlier segment survives and the file is cut
// back to them; a complete journal is left as it is.
TEST(SegmentIndexJournal, EveryTornPositionReplaysTheCompleteLines) {
  Session s;
  std::filesystem::create_directories(s.journal.parent_path());
  const std::string whole = session_line() + sealed_line(0, 0) + sealed_line(1, 2 * kS);
  const std::string next = sealed_line(2, 4 * kS);
  // Runs from 0, where nothing of the third line was written, up to and including its full length,
  // where it is complete.
  for (std::size_t cut = 0; cut <= next.size(); ++cut) {
    std::ofstream(s.journal, std::ios::binary | std::ios::trunc) << whole << next.substr(0, cut);
    // Nothing is appended afterwards, so the last argument is false; the torn line is cut back all
    // the same.
    auto opened = read_journal(s.ops, s.journal, false);
    ASSERT_TRUE(opened) << cut << ": " << opened.error().display();
    // The newline belongs to the line: with all of the JSON but no newline (cut == next.size() -
    // 1) the segment still counts as torn, and two remain.
    EXPECT_EQ(opened->state.sealed.size(), cut == next.size() ? 3u : 2u) << cut;
    EXPECT_EQ(slurp(s.journal), whole + (cut == next.size() ? next : "")) << cut;
  }
}

// The cut back goes through the file seam, as every write of footage does: the complete lines
// are written anew beside the journal and renamed over it, so a failure (or a power cut) on the
// way leaves the journal as it was and nothing beside it.
TEST(SegmentIndexJournal, ATornTailIsCutBackThroughTheFileSeam) {
  namespace ft = ovist_runtime::files::testing;
  const std::string whole = session_line() + sealed_line(0, 0);
  const std::string torn = whole + sealed_line(1, 2 * kS).substr(0, 20);
  // One fault for each step of the rewrite: creating the new file, writing it, syncing it and
  // renaming it over the journal.
  for (const auto fault : {ft::Op::create_new, ft::Op::write, ft::Op::sync, ft::Op::rename}) {
    Session s;
    std::filesystem::create_directories(s.journal.parent_path());
    std::ofstream(s.journal, std::ios::binary) << torn;
    auto failing = std::make_shared<ft::FaultyFileOps>(fault, 1);
    // A repair that fails makes the whole read fail instead of returning the lines that could be
    // replayed.
    EXPECT_FALSE(read_journal(failing, s.journal, false)) << static_cast<int>(fault);
    EXPECT_EQ(slurp(s.journal), torn) << static_cast<int>(fault);
    // The one entry is the journal itself, so the half-made replacement was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.journal.parent_path()), std::filesystem::directory_iterator{}), 1)
        << "nothing left beside the journal";
  }
  Session s;
  std::filesystem::create_directories(s.journal.parent_path());
  std::ofstream(s.journal, std::ios::binary) << torn;
  auto opened = read_journal(s.ops, s.journal, true);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(slurp(s.journal), whole);
  EXPECT_EQ(s.ops->calls(ft::Op::rename), 1);
  // The rename is an entry in the directory, and syncing the directory is what makes it last
  // through a power cut.
  EXPECT_GE(s.ops->calls(ft::Op::sync_directory), 1);
  // The journal opened for appending is the file now in place.
  ASSERT_TRUE(write_line(*opened->state.journal, sealed_line(1, 2 * kS)));
  // A descriptor opened before the rename would still point to the replaced file, and the line
  // would be missing under this path.
  EXPECT_EQ(slurp(s.journal), whole + sealed_line(1, 2 * kS));
}

// With nothing whole to replay there is nothing to repair: the file stays as it is.
TEST(SegmentIndexJournal, ALonePartialFirstLineIsEmptyAndNotCut) {
  Session s;
  std::filesystem::create_directories(s.journal.parent_path());
  const std::string partial = session_line().substr(0, 15);
  std::ofstream(s.journal, std::ios::binary) << partial;
  auto r = open_session(s.store, kSession);
  ASSERT_FALSE(r);
  // The partial line counts as no line at all, so the error is the one for an empty file.
  EXPECT_EQ(r.error().display(), "segment index journal " + s.journal.string() + " is empty");
  EXPECT_EQ(slurp(s.journal), partial);
}

TEST(SegmentIndexJournal, ReplayRules) {
  const SessionId other = SessionId::parse("0190c3de-0000-7000-8000-000000000001").value();
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint32_t> held;
    std::uint32_t next_seq;
    std::int64_t sealed_until;
  };
  // Evictions lower neither next_seq nor sealed_until. In "evicted in between", segment 0 ends at
  // 2 s + 5 µs and segment 1 at 2 s, and the later end is kept. Evicting a number that is not held
  // does nothing, and the number can still be sealed afterwards.
  for (const auto& c : {
           Case{"session only", session_line(), {}, 0, 0},
           // With every earlier segment evicted, the start has nothing to be compared with.
           Case{"evicted in between", session_line() + sealed_line(0, 5) + evicted_line(0) + sealed_line(1, 0), {1}, 2,
                2 * kS + 5},
           Case{"evicting a seq never sealed", session_line() + sealed_line(0, 0) + evicted_line(7), {0}, 1, 2 * kS},
           Case{"a later session line is ignored",
                session_line() + sealed_line(0, 0) + session_line(other) + sealed_line(1, 1), {0, 1}, 2, 2 * kS + 1},
           Case{"blank lines and other keys, even ill-formed UTF-8 in them",
                session_line() + "\n \t\n" + "{\"type\":\"evicted\",\"seq\":0,\"note\":\"\xff\xfe\"}\n" +
                    sealed_line(0, 0),
                {0}, 1, 2 * kS},
       }) {
    Session s;
    std::filesystem::create_directories(s.journal.parent_path());
    std::ofstream(s.journal, std::ios::binary) << c.text;
    auto opened = read_journal(s.ops, s.journal, false);
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().display();
    std::vector<std::uint32_t> held;
    for (const auto& [seq, info] : opened->state.sealed) held.push_back(seq);
    // The first session line decides, also in the case where a second one names another session.
    EXPECT_EQ(opened->state.session_id, kSession) << c.name;
    EXPECT_EQ(held, c.held) << c.name;
    EXPECT_EQ(opened->state.next_seq.value, c.next_seq) << c.name;
    EXPECT_EQ(opened->state.sealed_until.value, c.sealed_until) << c.name;
  }
}

TEST(SegmentIndexJournal, BadJournals) {
  Session s;
  std::filesystem::create_directories(s.journal.parent_path());
  const std::string head = "{\"type\":\"session\",\"sessionId\":\"0190c3de-0000-7000-8000-000000000000\"}\n";
  const std::string p = s.journal.string();
  struct Case {
    std::string text;
    std::string error;
  };
  for (const auto& c : {
           Case{"", "segment index journal " + p + " is empty"},
           Case{"\n  \n\t\n", "segment index journal " + p + " is empty"},
           Case{"{\"type\":\"evicted\",\"seq\":1}\n", "segment index journal " + p + " is empty"},
           Case{"nonsense\n", "segment index journal " + p + " line 1 is invalid"},
           Case{head + "\n{\"type\":\"evicted\",\"seq\":4}\n{\"type\":\"evicted\"}\n",
                "segment index journal " + p + " line 3 is invalid"},
           Case{head + "{\"type\":\"evicted\",\"seq\":1,\"seq\":2}\n",
                "segment index journal " + p + " line 2 is invalid"},
           Case{head + sealed_line(0, 0) + sealed_line(2, 5), "segment 2 is out of order; next expected is 1"},
           Case{head + sealed_line(0, 9) + sealed_line(1, 9),
                "segment 1 starts at MediaTime(9), not after the previous one at MediaTime(9)"},
           // A segment whose end no media time holds: the cuts and strips add and rescale it.
           Case{head + far_line(std::numeric_limits<std::int64_t>::max() - 1, 2 * kS),
                "segment index journal " + p + " line 2 is invalid"},
           Case{head + far_line(mp4::kMaxMediaTime - kS, 2 * kS), "segment index journal " + p + " line 2 is invalid"},
           Case{head + far_line(-mp4::kMaxMediaTime - 1, 2 * kS), "segment index journal " + p + " line 2 is invalid"},
           Case{head + sealed_line(0, 0, SessionId::parse("0190c3de-0000-7000-8000-000000000001").value()),
                "segment belongs to session 0190c3de-0000-7000-8000-000000000001, index is for "
                "0190c3de-0000-7000-8000-000000000000"},
       }) {
    std::ofstream(s.journal, std::ios::binary | std::ios::trunc) << c.text;
    auto r = open_session(s.store, kSession);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
  // display() names just the line; the reason is in causes(). The start is one below the largest
  // 64-bit value, so adding the 2 s duration would overflow.
  std::ofstream(s.journal, std::ios::binary | std::ios::trunc) << head + far_line(std::numeric_limits<std::int64_t>::max() - 1, 2 * kS);
  EXPECT_EQ(open_session(s.store, kSession).error().causes(),
            std::vector<std::string>{"segment 0 starts at 9223372036854775806 and lasts 2000000, past the largest media time"});
  // A session with no folder is an i/o error, not an empty journal.
  EXPECT_EQ(open_session(s.store, SessionId::parse("0190c3de-0000-7000-8000-0000000000ff").value()).error().display(),
            "i/o on segment index journal " +
                (s.dir.path() / "0190c3de-0000-7000-8000-0000000000ff" / "index.jsonl").string());
}

TEST(SegmentIndexJournal, WriteFailureChangesNothingAndFailedDeletionDoesNotFailTheSeal) {
  {
    Session s;
    auto index = create_session(s.store, kSession, std::nullopt).value();
    const auto before = slurp(s.journal);
    s.touch(0);
    // The fault hits the next write: the sealed line.
    auto ops = std::make_shared<ovist_runtime::files::testing::FaultyFileOps>(ovist_runtime::files::testing::Op::write_at, 1);
    // The journal is opened through the faulty operations while the index below gets s.store with
    // its own, so syncing the segment file works and the fault lands on the journal line.
    IndexState state = read_journal(ops, s.journal).value().state;
    auto faulty = SegmentIndex::new_shared(std::move(state), s.store, std::nullopt);
    auto r = faulty->seal(segment(0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "i/o on segment index journal " + s.journal.string());
    EXPECT_TRUE(faulty->list().empty());
    // Neither memory nor disk moved on, so segment 0 is still the next one expected.
    EXPECT_EQ(faulty->next_seq().value, 0u);
    EXPECT_EQ(slurp(s.journal), before);
  }
  {
    // A write that fails after part of the line went out cuts it back; the next seal's line
    // then starts on a line of its own and the journal replays.
    Session s;
    auto index = create_session(s.store, kSession, std::nullopt).value();
    const auto before = slurp(s.journal);
    s.touch(0);
    // The fault fires once. The first seal runs into it, and the second goes through the same
    // operations and succeeds.
    auto ops = std::make_shared<ovist_runtime::files::testing::FaultyFileOps>(ovist_runtime::files::testing::Op::write_at, 3);
    auto faulty = SegmentIndex::new_shared(read_journal(ops, s.journal).value().state, s.store, std::nullopt);
    ASSERT_FALSE(faulty->seal(segment(0)));
    // The part of the line that reached the file is gone again. Left there, it would run together
    // with the next line and spoil the replay.
    EXPECT_EQ(slurp(s.journal), before);
    // The same segment is offered again to the same index: a failed seal can be retried without
    // reopening the session.
    ASSERT_TRUE(faulty->seal(segment(0)));
    faulty.reset();
    auto reopened = open_session(s.store, kSession);
    ASSERT_TRUE(reopened) << reopened.error().display();
    EXPECT_EQ((*reopened)->list().size(), 1u);
  }
  {
    // Segment files under a store whose deletions fail: the seal succeeds and reports them.
    Session s;
    auto ops = std::make_shared<ovist_runtime::files::testing::FaultyFileOps>(ovist_runtime::files::testing::Op::remove, 1);
    // A store of its own over the same folder, because s.store deletes through operations that
    // have no fault set.
    auto store = std::make_shared<store::FolderSegmentStore>(s.dir.path(), ops);
    // With 2 s of retention, sealing segment 1 moves the end to 4 s and the limit to 2 s, exactly
    // where segment 0 ends, so that seal evicts it.
    auto index = create_session(store, kSession, MediaTime{2 * kS}).value();
    s.touch(0);
    s.touch(1);
    ASSERT_TRUE(index->seal(segment(0)));
    auto r = index->seal(segment(1));
    ASSERT_TRUE(r) << r.error().display();
    // The segment counts as evicted although its file is still there; the failed deletion is
    // reported separately and leaves the seal successful.
    ASSERT_EQ(r->evicted.size(), 1u);
    ASSERT_EQ(r->cleanup_failures.size(), 1u);
    EXPECT_EQ(r->cleanup_failures[0].display(), "deleting an evicted segment");
    EXPECT_EQ(r->cleanup_failures[0].causes().at(0), "i/o on segment 0190c3de-0000-7000-8000-000000000000#0");
    EXPECT_EQ(index->list().size(), 1u);
    index.reset();
    // Opening the journal again deletes the evicted segment's leftover file.
    ASSERT_TRUE(std::filesystem::exists(store->path(SegmentKey{kSession, SegmentSeq{0}})));
    // The journal records the eviction, so opening the session knows that segment 0's file is left
    // over. The fault was used up by the first deletion, and this one goes through.
    ASSERT_TRUE(open_session(store, kSession));
    EXPECT_FALSE(std::filesystem::exists(store->path(SegmentKey{kSession, SegmentSeq{0}})));
    EXPECT_TRUE(std::filesystem::exists(store->path(SegmentKey{kSession, SegmentSeq{1}})));
  }
  {
    // A segment whose file cannot be synced is not recorded.
    Session s;
    auto index = create_session(s.store, kSession, std::nullopt).value();
    // No touch() here, so there is no file to sync. The sync must succeed before the segment is
    // recorded; otherwise the index could list footage that never reached the disk.
    auto r = index->seal(segment(0));
    ASSERT_FALSE(r) << "no file to sync";
    EXPECT_EQ(r.error().display(), "syncing the segment file");
    EXPECT_TRUE(index->list().empty());
  }
}

}  // namespace
}  // namespace ovist_engine::index
