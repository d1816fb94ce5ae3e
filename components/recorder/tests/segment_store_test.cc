// Session folders and their journals: create, replay, repair of a torn last line, the cache of
// open indexes, and failing writes and syncs.
#include <gtest/gtest.h>

#include <memory>

#include "recorder/library/segment_store.h"
#include "support/faulty_file_ops.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace store = library::segment_store;
namespace pl = ovist_protocol::library;
using ovist_protocol::Bytes;
using ovist_runtime::files::testing::FaultyFileOps;
using ovist_runtime::files::testing::Op;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;

// What the engine's index is built from, kept whole.
struct FakeIndex {
  store::JournalState journal;
  std::filesystem::path root;
  std::optional<int> retention;
};
using Cache = store::SegmentIndexes<FakeIndex, int>;

class SegmentStoreTest : public ::testing::Test {
 protected:
  Cache cache(std::shared_ptr<files::FileOps> ops = std::make_shared<files::PosixFileOps>()) {
    return Cache(std::move(ops), [](store::JournalState j, const std::filesystem::path& root, std::optional<int> r) {
      return std::make_shared<FakeIndex>(FakeIndex{std::move(j), root, r});
    });
  }
  std::filesystem::path root() const { return tmp_.path() / "sessions"; }
  std::filesystem::path dir_of(const SessionId& s) const { return root() / s.to_string(); }
  std::filesystem::path journal_of(const SessionId& s) const { return dir_of(s) / "index.jsonl"; }
  void write_journal(const SessionId& s, const std::string& text) {
    std::filesystem::create_directories(dir_of(s));
    put(journal_of(s), text);
  }
  std::string head(const SessionId& s) { return pl::journal_line(pl::Record{pl::SessionRecord{s}}); }
  std::string sealed(const SessionId& s, std::uint32_t seq, std::int64_t start) {
    return pl::journal_line(pl::Record{pl::SealedRecord{
        pl::SegmentInfo{s, SegmentSeq{seq}, MediaTime{start}, MediaTime{2'000'000}, Bytes{10}}}});
  }
  std::string evicted(std::uint32_t seq) { return pl::journal_line(pl::Record{pl::EvictedRecord{SegmentSeq{seq}}}); }
  std::string open_error(const SessionId& s) {
    auto c = cache();
    auto index = c.open_session_dir(dir_of(s), s);
    EXPECT_FALSE(index.has_value());
    return index ? std::string() : index.error().text();
  }

  TempDir tmp_;
  SessionId session_ = SessionId::generate();
};

TEST_F(SegmentStoreTest, CreateWritesTheSessionLineAndAppendsWholeLines) {
  auto c = cache();
  auto index = c.create_session_dir(root(), session_, 7);
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_EQ((*index)->root, root());
  EXPECT_EQ((*index)->retention, 7);
  EXPECT_EQ((*index)->journal.replay.session_id, session_);
  EXPECT_TRUE((*index)->journal.replay.segments.empty());
  EXPECT_EQ(slurp(journal_of(session_)), head(session_));
  ASSERT_TRUE((*index)->journal.file.append(pl::Record{pl::EvictedRecord{SegmentSeq{3}}}));
  EXPECT_EQ(slurp(journal_of(session_)), head(session_) + evicted(3));

  // A second create of the session fails; a folder without a journal is no obstacle.
  EXPECT_EQ(c.create_session_dir(root(), session_, std::nullopt).error().text(),
            "session media: segment index journal " + journal_of(session_).string() + " already exists");
  const auto other = SessionId::generate();
  std::filesystem::create_directories(dir_of(other));
  EXPECT_TRUE(c.create_session_dir(root(), other, std::nullopt));
}

TEST_F(SegmentStoreTest, AHeldIndexIsSharedAndADroppedOneIsReplayedAgain) {
  write_journal(session_, head(session_) + sealed(session_, 0, 0));
  auto c = cache();
  auto first = c.open_session_dir(dir_of(session_), session_);
  ASSERT_TRUE(first) << first.error().text();
  auto second = c.open_session_dir(tmp_.path() / "elsewhere" / "x", session_);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  FakeIndex* old = first->get();
  first->reset();
  second->reset();
  // Dead entries go at the next insert.
  ASSERT_TRUE(c.create_session_dir(root(), SessionId::generate(), std::nullopt));
  EXPECT_EQ(c.entries(), 1u);
  auto again = c.open_session_dir(dir_of(session_), session_);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->journal.replay.segments.size(), 1u);
  (void)old;
}

TEST_F(SegmentStoreTest, ReplayKeepsHeldSegmentsAndSkipsWhatDoesNotCount) {
  write_journal(session_, head(session_) + "\n   \n" + sealed(session_, 0, 0) + head(SessionId::generate()) +
                              sealed(session_, 1, 2'000'000) + evicted(0) + evicted(9) + sealed(session_, 2, 4'000'000));
  auto c = cache();
  auto index = c.open_session_dir(dir_of(session_), session_);
  ASSERT_TRUE(index) << index.error().text();
  const auto& replay = (*index)->journal.replay;
  EXPECT_EQ(replay.segments.size(), 2u);
  EXPECT_EQ(replay.segments.count(0), 0u);
  EXPECT_EQ(replay.next_seq.value, 3u);
  EXPECT_EQ(replay.sealed_until.value, 6'000'000);
}

TEST_F(SegmentStoreTest, ATornLastLineIsCutBackAndALonePartialLineIsNot) {
  const std::string whole = head(session_) + sealed(session_, 0, 0);
  write_journal(session_, whole + sealed(session_, 1, 2'000'000).substr(0, 20));
  {
    auto c = cache();
    auto index = c.open_session_dir(dir_of(session_), session_);
    ASSERT_TRUE(index) << index.error().text();
    EXPECT_EQ((*index)->journal.replay.next_seq.value, 1u);
    EXPECT_EQ(slurp(journal_of(session_)), whole);
    // The next record starts on a line of its own.
    ASSERT_TRUE((*index)->journal.file.append(pl::Record{pl::EvictedRecord{SegmentSeq{0}}}));
    EXPECT_EQ(slurp(journal_of(session_)), whole + evicted(0));
  }
  const auto lone = SessionId::generate();
  const std::string partial = head(lone).substr(0, 15);
  write_journal(lone, partial);
  EXPECT_EQ(open_error(lone),
            "session media: segment index journal " + journal_of(lone).string() + " is empty");
  EXPECT_EQ(slurp(journal_of(lone)), partial);
}

TEST_F(SegmentStoreTest, FaultsNameTheJournalAndTheLine) {
  const auto j = journal_of(session_).string();
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "session media: segment index journal " + j + " is empty"},
      {"\n \n", "session media: segment index journal " + j + " is empty"},
      {evicted(0), "session media: segment index journal " + j + " is empty"},
      {head(session_) + sealed(session_, 1, 0),
       "session media: segment 1 is out of order; next expected is 0"},
      {head(session_) + sealed(session_, 0, 0) + sealed(session_, 2, 5),
       "session media: segment 2 is out of order; next expected is 1"},
      {head(session_) + sealed(session_, 0, 9) + sealed(session_, 1, 9),
       "session media: segment 1 starts at 9, not after the previous one at 9"},
  };
  for (const auto& c : cases) {
    write_journal(session_, c.text);
    EXPECT_EQ(open_error(session_), c.error) << c.text;
  }
  // Blank lines do not count in the line number; the parser's reason follows.
  write_journal(session_, head(session_) + "\n\n" + sealed(session_, 0, 0) + "{\"type\":\"nope\"}\n");
  const auto e = open_error(session_);
  EXPECT_TRUE(e.starts_with("session media: segment index journal " + j + " line 3 is invalid: ")) << e;
  EXPECT_NE(e.find("nope"), std::string::npos) << e;

  const auto other = SessionId::generate();
  write_journal(session_, head(other));
  EXPECT_EQ(open_error(session_), "session media: " + dir_of(session_).string() + " indexes session " +
                                      other.to_string() + ", not " + session_.to_string());
  EXPECT_EQ(open_error(SessionId::generate()).substr(0, 50),
            ("session media: i/o on segment index journal " + root().string()).substr(0, 50));
  auto c = cache();
  EXPECT_EQ(c.open_session_dir("/", session_).error().text(), "session media: / is not a session directory");
  EXPECT_EQ(c.entries(), 0u);
}

TEST_F(SegmentStoreTest, AFailedWriteOrSyncLeavesTheFolderAndAnEmptyJournal) {
  for (const Op op : {Op::write, Op::sync}) {
    const auto s = SessionId::generate();
    auto ops = std::make_shared<FaultyFileOps>(op, 1);
    auto c = cache(ops);
    auto index = c.create_session_dir(root(), s, std::nullopt);
    ASSERT_FALSE(index) << op_name(op);
    EXPECT_EQ(index.error().text(), "session media: i/o on segment index journal " + journal_of(s).string() +
                                        ": Input/output error (os error 5)")
        << op_name(op);
    EXPECT_EQ(c.entries(), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir_of(s)));
    EXPECT_EQ(slurp(journal_of(s)), "");
    EXPECT_EQ(cache().create_session_dir(root(), s, std::nullopt).error().text(),
              "session media: segment index journal " + journal_of(s).string() + " already exists");
  }
  // The folders are synced after the journal: a failure there fails the create too.
  auto ops = std::make_shared<FaultyFileOps>(Op::sync_directory, 2);
  auto c = cache(ops);
  EXPECT_FALSE(c.create_session_dir(root(), SessionId::generate(), std::nullopt));
  EXPECT_EQ(ops->calls(Op::sync_directory), 2);
}

TEST_F(SegmentStoreTest, AFailedAppendCutsTheLineBack) {
  // The faulty seam writes a few bytes at a time: fail the first write after the session line.
  auto counting = std::make_shared<FaultyFileOps>(Op::write, 1'000'000);
  ASSERT_TRUE(cache(counting).create_session_dir(root(), SessionId::generate(), std::nullopt));
  auto ops = std::make_shared<FaultyFileOps>(Op::write, counting->calls(Op::write) + 1);
  auto c = cache(ops);
  auto index = c.create_session_dir(root(), session_, std::nullopt);
  ASSERT_TRUE(index) << index.error().text();
  ASSERT_FALSE((*index)->journal.file.append(pl::Record{pl::EvictedRecord{SegmentSeq{1}}}));
  EXPECT_EQ(slurp(journal_of(session_)), head(session_));
  ASSERT_TRUE((*index)->journal.file.append(pl::Record{pl::EvictedRecord{SegmentSeq{2}}}));
  EXPECT_EQ(slurp(journal_of(session_)), head(session_) + evicted(2));
}

}  // namespace
}  // namespace ovist_recorder::testing
