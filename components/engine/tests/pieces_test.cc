// Keyframe-aligned pieces of a real file.
#include "engine/pieces.h"

#include <gtest/gtest.h>

#include "support/faulty_file_ops.h"
#include "fixtures.h"
#include "temp_dir.h"

namespace ovist_engine::cut {
namespace {

constexpr std::int64_t kSec = 1'000'000;

TEST(Pieces, PlanAndCut) {
  const auto& fx = testing::fixtures();
  auto plan = plan_pieces(fx.sparse_keys, 0, 1 * kSec, 4 * kSec);
  ASSERT_TRUE(plan) << plan.error().display();
  // The keyframes are 2 s apart. The first piece ends at the first keyframe from 1 s on, each
  // later one at the first that is 4 s or more past its start: 2, 6, 10.
  EXPECT_EQ(*plan, (std::vector<PieceRange>{{0, 2 * kSec}, {2 * kSec, 6 * kSec}, {6 * kSec, 10 * kSec}}));
  EXPECT_EQ(plan_pieces(fx.sparse_keys, 0, 0, 0).value().size(), 5u) << "one piece a keyframe interval";
  // The 3 s shift the 10 s file to 3..13, and a first length of 60 s keeps it in one piece.
  EXPECT_EQ(plan_pieces(fx.sparse_keys, 3 * kSec, 60 * kSec, 1).value(),
            (std::vector<PieceRange>{{3 * kSec, 13 * kSec}}));

  testing::TempDir dir;
  auto pieces = cut_pieces(fx.sparse_keys, 0, *plan, dir / "pieces", nullptr);
  ASSERT_TRUE(pieces) << pieces.error().display();
  ASSERT_EQ(pieces->size(), 3u);
  const char* names[] = {"piece-0000.mp4", "piece-0001.mp4", "piece-0002.mp4"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*pieces)[i].path, dir / "pieces" / names[i]);
    EXPECT_EQ((*pieces)[i].start.value, (*plan)[i].start);
    const auto video = testing::probe_packets((*pieces)[i].path, "v:0");
    ASSERT_FALSE(video.empty());
    // A piece must open with a key packet, or it could not be decoded without the one before.
    EXPECT_TRUE(video.front().key) << names[i];
  }
  EXPECT_EQ(piece_path("f", 10), std::filesystem::path("f/piece-0010.mp4"));
  // Four digits are a minimum width, so larger numbers are not cut.
  EXPECT_EQ(piece_path("f", 10000), std::filesystem::path("f/piece-10000.mp4"));

  // A later piece that fails takes the earlier ones with it.
  auto ops = std::make_shared<ovist_runtime::files::testing::FaultyFileOps>(ovist_runtime::files::testing::Op::rename, 2);
  auto failed = cut_pieces(fx.sparse_keys, 0, *plan, dir / "again", nullptr, WriteOptions{ops});
  ASSERT_FALSE(failed);
  // The folder itself stays: is_empty throws for a path that does not exist.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "again"));

  auto audio = plan_pieces(fx.audio_only, 0, kSec, kSec);
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().display(), "the range contains no media");
}

}  // namespace
}  // namespace ovist_engine::cut
