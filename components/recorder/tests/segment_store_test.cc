// Session folders and their journals through the cache: create, replay, repair of a torn last
// line, the cache of open indexes, and failing writes and syncs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/store.h"
#include "protocol/library/segment_journal.h"
#include "recorder/library/segment_store.h"
#include "support/faulty_file_ops.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace store = library::segment_store;
namespace pl = ovist_protocol::library;
using ovist_protocol::Bytes;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;
using ovist_runtime::files::testing::FaultyFileOps;
using ovist_runtime::files::testing::Op;

// Keeps the order of list(), so the comparisons check the order as well as the members.
std::vector<std::uint32_t> held(const store::SegmentIndex& index) {
  std::vector<std::uint32_t> out;
  for (const auto& s : index.list()) out.push_back(s.seq.value);
  return out;
}

class SegmentStoreTest : public ::testing::Test {
 protected:
  // TempDir does not contain this folder at first, so create_session_dir has to make it.
  std::filesystem::path root() const { return tmp_.path() / "sessions"; }
  std::filesystem::path dir_of(const SessionId& s) const { return root() / s.to_string(); }
  std::filesystem::path journal_of(const SessionId& s) const { return dir_of(s) / "index.jsonl"; }
  std::filesystem::path file_of(const SessionId& s, std::uint32_t seq) const {
    // Asks the engine for the path, so the files the tests place are where the store looks for
    // them.
    return ovist_engine::store::segment_file(root(), ovist_engine::SegmentKey{s, SegmentSeq{seq}});
  }
  // Puts a journal on disk without going through the store, so a test can give it content the
  // store would not write.
  void write_journal(const SessionId& s, const std::string& text) {
    std::filesystem::create_directories(dir_of(s));
    put(journal_of(s), text);
  }
  // The length is fixed at 2 s and only the start varies, which lets a test build starts that are
  // out of order.
  pl::SegmentInfo info(const SessionId& s, std::uint32_t seq, std::int64_t start) {
    return pl::SegmentInfo{s, SegmentSeq{seq}, MediaTime{start}, MediaTime{2'000'000}, Bytes{10}};
  }
  // Seals a segment whose file exists, as the capture side does.
  void seal(store::SegmentIndex& index, const SessionId& s, std::uint32_t seq, std::int64_t start) {
    put(file_of(s, seq), "x");
    auto sealed = index.seal(info(s, seq, start));
    ASSERT_TRUE(sealed) << sealed.error().display();
  }
  // These lines come from the real journal writer, so expected file contents follow its format.
  std::string head(const SessionId& s) { return pl::journal_line(pl::Record{pl::SessionRecord{s}}); }
  std::string sealed(const SessionId& s, std::uint32_t seq, std::int64_t start) {
    return pl::journal_line(pl::Record{pl::SealedRecord{info(s, seq, start)}});
  }
  std::string evicted(std::uint32_t seq) { return pl::journal_line(pl::Record{pl::EvictedRecord{SegmentSeq{seq}}}); }
  std::string open_error(const SessionId& s) {
    // A new cache for each call makes the journal be read from disk. A shared one could answer
    // with an index that is already open.
    store::SegmentIndexes c;
    auto index = c.open_session_dir(dir_of(s), s);
    EXPECT_FALSE(index.has_value());
    // If the open succeeds against expectation, the empty text makes the caller's comparison fail
    // as well, with no access to a missing error.
    return index ? std::string() : index.error().text();
  }

  TempDir tmp_;
  SessionId session_ = SessionId::generate();
};

TEST_F(SegmentStoreTest, CreateWritesTheSessionLineAndHandsTheRetentionOn) {
  store::SegmentIndexes c;
  auto index = c.create_session_dir(root(), session_, MediaTime{2'000'000});
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_EQ((*index)->session_id(), session_);
  EXPECT_TRUE((*index)->list().empty());
  EXPECT_EQ(slurp(journal_of(session_)), head(session_));
  // With 2 s kept, the second segment evicts the first, and its file under the sessions root.
  seal(**index, session_, 0, 0);
  // Segment 1 ends at 4 s, so with 2 s kept everything up to 2 s can go. Segment 0 ends exactly
  // there and is evicted.
  seal(**index, session_, 1, 2'000'000);
  // The order matters: the new segment is recorded before the eviction it causes.
  EXPECT_EQ(slurp(journal_of(session_)), head(session_) + sealed(session_, 0, 0) + sealed(session_, 1, 2'000'000) +
                                             evicted(0));
  EXPECT_EQ(held(**index), (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(std::filesystem::exists(file_of(session_, 0)));

  // A second create of the session fails; a folder without a journal is no obstacle.
  EXPECT_EQ(c.create_session_dir(root(), session_, std::nullopt).error().text(),
            "session media: segment index journal " + journal_of(session_).string() + " already exists");
  // The bare folder is what a create that failed after making it leaves behind, so it must not
  // block another attempt.
  const auto other = SessionId::generate();
  std::filesystem::create_directories(dir_of(other));
  EXPECT_TRUE(c.create_session_dir(root(), other, std::nullopt));
}

TEST_F(SegmentStoreTest, AHeldIndexIsSharedAndADroppedOneIsReplayedAgain) {
  write_journal(session_, head(session_) + sealed(session_, 0, 0));
  store::SegmentIndexes c;
  auto first = c.open_session_dir(dir_of(session_), session_);
  ASSERT_TRUE(first) << first.error().text();
  // This path does not exist. The open succeeds because the session's index is already held and is
  // found by its id, without reading the folder.
  auto second = c.open_session_dir(tmp_.path() / "elsewhere" / "x", session_);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  // The cache does not keep an index alive, so once both handles are gone the index ends and only
  // a dead entry remains.
  first->reset();
  second->reset();
  // Dead entries go at the next insert.
  ASSERT_TRUE(c.create_session_dir(root(), SessionId::generate(), std::nullopt));
  // The insert removed the dead entry for session_ and added its own. The new index was dropped at
  // once too, but its entry stays until another insert, hence 1.
  EXPECT_EQ(c.entries(), 1u);
  auto again = c.open_session_dir(dir_of(session_), session_);
  ASSERT_TRUE(again);
  // The first index is gone, so this one was rebuilt from the journal and holds the same segment.
  EXPECT_EQ(held(**again), (std::vector<std::uint32_t>{0}));
}

TEST_F(SegmentStoreTest, ReplayKeepsHeldSegmentsAndSkipsWhatDoesNotCount) {
  // Blank lines, a second session line and the eviction of segment 9, which was not sealed, are
  // passed over without an error.
  write_journal(session_, head(session_) + "\n   \n" + sealed(session_, 0, 0) + head(SessionId::generate()) +
                              sealed(session_, 1, 2'000'000) + evicted(0) + evicted(9) + sealed(session_, 2, 4'000'000));
  // A crash between the evicted line and the deletion left segment 0's file behind.
  put(file_of(session_, 0), "x");
  put(file_of(session_, 1), "x");
  store::SegmentIndexes c;
  auto index = c.open_session_dir(dir_of(session_), session_);
  ASSERT_TRUE(index) << index.error().text();
  // Segments 0, 1 and 2 are sealed and 0 is evicted. Segment 2 has no file here and is held all
  // the same, so replay goes by the journal and not by the files.
  EXPECT_EQ(held(**index), (std::vector<std::uint32_t>{1, 2}));
  // Numbers go on after the last sealed segment, 2, whatever has been evicted.
  EXPECT_EQ((*index)->next_seq().value, 3u);
  // The last segment starts at 4,000,000 and lasts 2,000,000.
  EXPECT_EQ((*index)->sealed_until().value, 6'000'000);
  // Replay finishes the interrupted deletion, while the file of a segment still held stays.
  EXPECT_FALSE(std::filesystem::exists(file_of(session_, 0)));
  EXPECT_TRUE(std::filesystem::exists(file_of(session_, 1)));
}

TEST_F(SegmentStoreTest, ATornLastLineIsCutBackAndALonePartialLineIsNot) {
  const std::string whole = head(session_) + sealed(session_, 0, 0);
  // 20 characters of the second sealed line, without its newline, stand for an append cut off by a
  // crash.
  write_journal(session_, whole + sealed(session_, 1, 2'000'000).substr(0, 20));
  {
    store::SegmentIndexes c;
    auto index = c.open_session_dir(dir_of(session_), session_);
    ASSERT_TRUE(index) << index.error().text();
    // The torn record does not count, so segment 1 is still the next one and can be sealed again
    // below.
    EXPECT_EQ((*index)->next_seq().value, 1u);
    EXPECT_EQ(slurp(journal_of(session_)), whole);
    // The next record starts on a line of its own.
    seal(**index, session_, 1, 2'000'000);
    // Had the fragment stayed, the new record would have been joined to it and the line would be
    // unreadable.
    EXPECT_EQ(slurp(journal_of(session_)), whole + sealed(session_, 1, 2'000'000));
  }
  const auto lone = SessionId::generate();
  // Only part of the session line was written, so there is no whole line to cut back to. The
  // journal counts as empty and its bytes are left alone.
  const std::string partial = head(lone).substr(0, 15);
  write_journal(lone, partial);
  EXPECT_EQ(open_error(lone), "session media: segment index journal " + journal_of(lone).string() + " is empty");
  EXPECT_EQ(slurp(journal_of(lone)), partial);
}

TEST_F(SegmentStoreTest, FaultsNameTheJournalAndTheLine) {
  const auto j = journal_of(session_).string();
  const auto other = SessionId::generate();
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "session media: segment index journal " + j + " is empty"},
      {"\n \n", "session media: segment index journal " + j + " is empty"},
      {evicted(0), "session media: segment index journal " + j + " is empty"},
      {head(session_) + sealed(session_, 1, 0), "session media: segment 1 is out of order; next expected is 0"},
      {head(session_) + sealed(session_, 0, 0) + sealed(session_, 2, 5),
       "session media: segment 2 is out of order; next expected is 1"},
      {head(session_) + sealed(session_, 0, 9) + sealed(session_, 1, 9),
       "session media: segment 1 starts at MediaTime(9), not after the previous one at MediaTime(9)"},
      {head(session_) + sealed(other, 0, 0), "session media: segment belongs to session " + other.to_string() +
                                                 ", index is for " + session_.to_string()},
  };
  // All cases reuse one session. That works because each replaces the journal and open_error
  // starts with a fresh cache, so no case sees the index of another.
  for (const auto& c : cases) {
    write_journal(session_, c.text);
    EXPECT_EQ(open_error(session_), c.error) << c.text;
  }
  // Blank lines do not count in the line number; the parser's reason follows.
  write_journal(session_, head(session_) + "\n\n" + sealed(session_, 0, 0) + "{\"type\":\"nope\"}\n");
  const auto e = open_error(session_);
  EXPECT_TRUE(e.starts_with("session media: segment index journal " + j + " line 3 is invalid: ")) << e;
  EXPECT_NE(e.find("nope"), std::string::npos) << e;

  // The journal is well formed but names a different session than its folder, and the error names
  // both.
  write_journal(session_, head(other));
  EXPECT_EQ(open_error(session_), "session media: " + dir_of(session_).string() + " indexes session " +
                                      other.to_string() + ", not " + session_.to_string());
  // Neither a folder nor a journal exists for this session, so the system's own reason, ENOENT,
  // ends the text.
  const auto missing = SessionId::generate();
  EXPECT_EQ(open_error(missing), "session media: i/o on segment index journal " + journal_of(missing).string() +
                                     ": No such file or directory (os error 2)");
  store::SegmentIndexes c;
  // The root has no last path component that could name a session, so the path itself is refused.
  EXPECT_EQ(c.open_session_dir("/", session_).error().text(), "session media: / is not a session directory");
  // A failed open leaves no entry that a later lookup could find.
  EXPECT_EQ(c.entries(), 0u);
}

// A journal whose session line could not be made durable is removed again, so the session can be
// created once the fault is gone; its folder stays.
TEST_F(SegmentStoreTest, AFailedWriteOrSyncLeavesTheFolderAndNoJournal) {
  // The two steps that make the session line durable: writing it and syncing it. The first call of
  // each fails.
  for (const Op op : {Op::write_at, Op::sync}) {
    const auto s = SessionId::generate();
    store::SegmentIndexes c(std::make_shared<FaultyFileOps>(op, 1));
    auto index = c.create_session_dir(root(), s, std::nullopt);
    ASSERT_FALSE(index) << op_name(op);
    EXPECT_EQ(index.error().text(), "session media: i/o on segment index journal " + journal_of(s).string() +
                                        ": Input/output error (os error 5)")
        << op_name(op);
    // The failed index must not be handed out from the cache, since its journal has been removed.
    EXPECT_EQ(c.entries(), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir_of(s)));
    EXPECT_FALSE(std::filesystem::exists(journal_of(s)));
    // A new cache with the default file operations stands for a later attempt without the fault.
    auto retried = store::SegmentIndexes().create_session_dir(root(), s, std::nullopt);
    ASSERT_TRUE(retried) << retried.error().text();
    // Exactly one session line: nothing of the failed attempt is left in front of it.
    EXPECT_EQ(slurp(journal_of(s)), head(s));
  }
  // The root and the session folder are synced: a failure at the second fails the create too.
  auto ops = std::make_shared<FaultyFileOps>(Op::sync_directory, 2);
  store::SegmentIndexes c(ops);
  EXPECT_FALSE(c.create_session_dir(root(), SessionId::generate(), std::nullopt));
  // The test keeps its own pointer to the operations so that it can read the count. Two calls show
  // that the failure came at the second sync, after the first had passed.
  EXPECT_EQ(ops->calls(Op::sync_directory), 2);
  // A folder that cannot be made fails before any journal.
  put(tmp_.path() / "file", "");
  const auto s = SessionId::generate();
  // A regular file stands where a parent folder is needed, so creating the path fails whatever the
  // permissions are.
  const auto blocked = tmp_.path() / "file" / "sessions";
  // Only the start is compared, because the rest is the system's reason.
  EXPECT_TRUE(store::SegmentIndexes()
                  .create_session_dir(blocked, s, std::nullopt)
                  .error()
                  .text()
                  .starts_with("session media: cannot create " + (blocked / s.to_string()).string() + ": "));
}

}  // namespace
}  // namespace ovist_recorder::testing
