// The folder store: file names, byte ranges and their bounds, deletion.
#include "engine/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace ovist_engine::store {
namespace {

using testing::TempDir;

const SessionId kSession = SessionId::parse("0190c3de-0000-7000-8000-000000000000").value();

TEST(SegmentStore, NamesAndRanges) {
  TempDir dir;
  FolderSegmentStore store(dir.path());
  // The sequence number is padded to eight digits; a longer one, as below, keeps its digits.
  EXPECT_EQ(store.path(SegmentKey{kSession, SegmentSeq{12}}),
            dir.path() / "0190c3de-0000-7000-8000-000000000000" / "00000012.mp4");
  EXPECT_EQ(segment_file(dir.path(), SegmentKey{kSession, SegmentSeq{123456789}}).filename(), "123456789.mp4");

  const SegmentKey key{kSession, SegmentSeq{12}};
  std::filesystem::create_directories(store.path(key).parent_path());
  std::ofstream(store.path(key)) << "0123456789";
  EXPECT_EQ(store.size(key).value(), 10u);
  // The end is exclusive: 2..5 gives three bytes. An empty range at the very end, 10..10, is still
  // inside the segment.
  EXPECT_EQ(store.read_range(key, 2, 5).value(), "234");
  EXPECT_EQ(store.read_range(key, 10, 10).value(), "");

  struct Case {
    std::uint64_t start, end;
    const char* text;
  };
  // 0..11 goes one byte past the ten. 5..4 has both ends inside but runs backwards, and its
  // unsigned length would wrap round.
  for (const Case& c : {Case{0, 11, "byte range 0..11 is outside segment 0190c3de-0000-7000-8000-000000000000#12 (10 bytes)"},
                        Case{5, 4, "byte range 5..4 is outside segment 0190c3de-0000-7000-8000-000000000000#12 (10 bytes)"}}) {
    auto r = store.read_range(key, c.start, c.end);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
  }

  ASSERT_TRUE(store.remove(key));
  EXPECT_FALSE(std::filesystem::exists(store.path(key)));
  // Deleting twice succeeds, so a deletion can be repeated. Reading is stricter: size and
  // read_range report a missing file as not found.
  EXPECT_TRUE(store.remove(key)) << "a missing file counts as deleted";
  for (auto r : {store.size(key).error(), store.read_range(key, 0, 1).error()}) {
    EXPECT_EQ(r.display(), "segment 0190c3de-0000-7000-8000-000000000000#12 not found");
  }
}

}  // namespace
}  // namespace ovist_engine::store
