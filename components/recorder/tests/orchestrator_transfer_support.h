// Clips with real footage on one of two volume folders of this PC, for the tests of transfers:
// a video of chosen bytes with its checksum, a thumbnail and a derivative folder, and the
// helpers that start a move and let it run to its end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orchestrator_volume_support.h"
#include "recorder/checksum.h"
#include "recorder/derivatives/folders.h"
#include "recorder/library/transfers.h"
#include "temp_dir.h"
#include "clip_files_support.h"

namespace ovist_recorder::testing {

using ovist_protocol::TransferId;

// Bytes that differ along the file, so a misplaced chunk shows.
inline std::string footage_bytes(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + i / 4093) & 0xFF);
  return out;
}

// Every path below `root` whose name ends in ".part".
inline std::vector<std::filesystem::path> part_names(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().filename().string().ends_with(".part")) out.push_back(e.path());
  return out;
}

class TransferStateTest : public VolumeStateTest {
 protected:
  void SetUp() override {
    VolumeStateTest::SetUp();
    files_ = watched_;
    rebuild();
    a_ = add_volume(data_dir() / "A");
    b_ = add_volume(data_dir() / "B", pl::VolumeRole::overflow);
    refresh();
    session_ = ended_session(data_dir() / "A", a_.id, {}, UnixMillis{now_.value - 1000});
  }

  // A ready clip whose one copy lies on `volume`'s folder `root`: its video, thumbnail and a
  // derivative folder of two files, with the video's checksum on the placement.
  pl::Clip footage_clip(const std::filesystem::path& root, const VolumeId& volume, std::size_t bytes,
                        UnixMillis created = UnixMillis{2000}) {
    auto c = make_clip(session_, created);
    const auto video = root / "clips" / (c.id.to_string() + "-cut.mp4");
    const auto thumbnail = root / "thumbnails" / (c.id.to_string() + "-thumb.jpg");
    std::filesystem::create_directories(video.parent_path());
    std::filesystem::create_directories(thumbnail.parent_path());
    put(video, footage_bytes(bytes));
    put(thumbnail, "jpeg of " + c.id.to_string());
    const auto derivatives = derivatives::clip_folder(root, c.id);
    std::filesystem::create_directories(derivatives / "strips");
    put(derivatives / "index.json", "{}");
    put(derivatives / "strips" / "0.jpg", "strip");
    const auto sum = checksum::hash_file_blocking(video);
    EXPECT_TRUE(sum.has_value());
    c.placements.push_back(pl::MediaPlacement{pl::PlacementLocation::device(self_, volume), pl::PlacementState::present,
                                              bytes, sum.value_or(""), UnixMillis{1}});
    ok(library::clips::insert_clip(lib(), c));
    ok(set_clip_files(lib(), c.id, video, thumbnail));
    return c;
  }
  pl::Clip footage_clip(std::size_t bytes = (3u << 20) + 5) { return footage_clip(data_dir() / "A", a_.id, bytes); }

  pl::PlacementLocation on(const pl::StorageVolume& v) const { return pl::PlacementLocation::device(self_, v.id); }

  // The transfer a movePlacement answers with.
  pl::Transfer move(const pl::Clip& clip, const pl::StorageVolume& to) {
    auto body = answered(cmd::MovePlacement{{clip.id, on(a_), on(to), std::nullopt}});
    const auto* t = body.get<api::bodies::Transfer>();
    EXPECT_NE(t, nullptr);
    return t ? t->transfer : pl::Transfer{};
  }
  // Hands the tasks' messages to the orchestrator until no transfer runs.
  void finish_transfers() { ASSERT_TRUE(pump([&] { return state().running_transfers.empty(); })); }

  library::clips::ClipRow row(const ClipId& id) {
    auto got = ok(library::clips::get_clip(lib(), id));
    EXPECT_TRUE(got.has_value());
    return got ? *got : library::clips::ClipRow{};
  }
  pl::Transfer stored(const TransferId& id) {
    auto got = ok(library::transfers::get_transfer(lib(), id));
    EXPECT_TRUE(got.has_value());
    return got ? *got : pl::Transfer{};
  }
  static std::string failure_of(const pl::Transfer& t) {
    const auto* f = t.state.get<pl::TransferFailed>();
    return f ? f->error : "<not failed>";
  }

  std::shared_ptr<WatchedOps> watched_ = std::make_shared<WatchedOps>();
  pl::StorageVolume a_, b_;
  SessionId session_;
};

}  // namespace ovist_recorder::testing
