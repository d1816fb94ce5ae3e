// Opening a journal file after a crash mid-write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "recorder/library/segment_journal_file.h"

namespace ovist_recorder::library {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::Bytes;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture do not share a journal.
    dir_ = std::filesystem::temp_directory_path() /
           ("journal-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The same path can come up again in a later run, so anything left by a run that ended before
    // TearDown is cleared first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "index.jsonl";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& text) {
    // Replaces the file's content. The temporary stream closes at the end of the statement, so the
    // text is in the file before the journal is opened.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string line(std::uint32_t seq) {
    // Segments follow each other without a gap: segment 1 starts at 2,000,000, where segment 0
    // ends.
    return pl::journal_line(pl::Record{pl::SealedRecord{
        pl::SegmentInfo{session_, SegmentSeq{seq}, MediaTime{seq * 2'000'000LL}, MediaTime{2'000'000}, Bytes{10}}}});
  }

  SessionId session_ = SessionId::generate();
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(JournalFile, TornLastLineIsCutBackAndEarlierSegmentsKept) {
  const std::string whole = pl::journal_line(pl::Record{pl::SessionRecord{session_}}) + line(0) + line(1);
  // The first 25 characters stand for an append that was interrupted: the record is incomplete and
  // has no newline.
  write(whole + line(2).substr(0, 25));
  auto state = open_segment_journal(path_);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->segments.size(), 2u);
  // Segment 2 was not fully recorded, so its number is given out again.
  EXPECT_EQ(state->next_seq.value, 2u);
  // The file itself is shortened. Merely skipping the fragment while reading would let the next
  // append run on from it.
  EXPECT_EQ(std::filesystem::file_size(path_), whole.size());

  // The next append lands on a line of its own and the journal reads whole again.
  std::ofstream(path_, std::ios::binary | std::ios::app) << line(2);
  auto again = open_segment_journal(path_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->segments.size(), 3u);
}

TEST_F(JournalFile, CompleteJournalIsLeftAsItIs) {
  const std::string whole = pl::journal_line(pl::Record{pl::SessionRecord{session_}}) + line(0);
  write(whole);
  ASSERT_TRUE(open_segment_journal(path_));
  // The last line ends in a newline, so there is nothing to cut.
  EXPECT_EQ(std::filesystem::file_size(path_), whole.size());
}

TEST_F(JournalFile, MissingFileIsAnIoFault) {
  auto state = open_segment_journal(dir_ / "absent.jsonl");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "i/o on segment index journal " + (dir_ / "absent.jsonl").string());
}

}  // namespace
}  // namespace ovist_recorder::library
