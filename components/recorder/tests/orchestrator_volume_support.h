// The orchestrator's state over real folders as storage volumes: volumes marked and listed in
// the PC settings, drive figures and the mount table from the test, a clock the test sets, and
// sessions and clips placed on a volume.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator_state_support.h"
#include "recorder/library/volumes.h"
#include "orchestrator_seams.h"
#include "recorder/volumes/identify.h"
#include "recorder/volumes/marker.h"
#include "temp_dir.h"
#include "volume_support.h"

namespace ovist_recorder::testing {

// A file of one byte, with its folders.
inline void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// Every regular file below `root` (relative path → bytes); none when `root` is missing.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = slurp(e.path());
  return out;
}

class VolumeStateTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    rebuild();
  }

  // A new state (as after a restart) with the test's seams and the volumes listed so far.
  void rebuild(std::function<void(orch::OrchestratorDeps&)> adjust = {}) {
    std::optional<ps::PcSettings> kept;
    if (state_) kept = state().pc_settings;
    build([&](orch::OrchestratorDeps& deps) {
      deps.disk_space = disk_;
      deps.mounts = mounts_;
      deps.clock = [this] { return now_; };
      if (files_) deps.files = files_;
      if (adjust) adjust(deps);
    });
    state().executor = rt_.executor();
    if (kept) {
      state().pc_settings = std::move(*kept);
      settle();
    }
  }

  // Marks `folder` as a new volume's and lists the volume last.
  pl::StorageVolume add_volume(const std::filesystem::path& folder, pl::VolumeRole role = pl::VolumeRole::record,
                               std::optional<std::uint64_t> cap = std::nullopt) {
    pl::StorageVolume v;
    v.id = VolumeId::generate();
    v.path = folder.string();
    v.label = folder.filename().string();
    v.role = role;
    v.cap_bytes = cap;
    auto marked = volumes::write_marker(*state().files, folder, v.id);
    EXPECT_TRUE(marked.has_value()) << folder;
    auto& list = state().pc_settings.disk.volumes;
    if (!list) list.emplace();
    list->push_back(v);
    settle();
    return v;
  }
  // Puts the volume list's changes into the settings the state reads.
  void settle() {
    const auto& list = state().pc_settings.disk.volumes;
    if (list && !list->empty()) volumes::identify(state().pc_settings.disk, nullptr, *state().files);
    state().settings = ps::Settings::from_scopes(state().pc_settings, state().account_settings);
  }
  pl::StorageVolume& listed(const VolumeId& id) {
    for (auto& v : *state().pc_settings.disk.volumes)
      if (v.id == id) return v;
    ADD_FAILURE() << "volume not listed";
    return state().pc_settings.disk.volumes->front();
  }
  const pl::VolumeStatus* status_of(const VolumeId& id) {
    for (const auto& s : state().volume_statuses)
      if (s.id == id) return &s;
    return nullptr;
  }

  void refresh() { wait(orch::volume_upkeep::refresh(state())); }

  // The one thread of the blocking pool.
  std::thread::id pool_thread() {
    auto probe = rt_.blocking().spawn([] { return std::this_thread::get_id(); });
    auto joined = wait(probe.join());
    EXPECT_TRUE(joined.has_value());
    return joined ? *joined : std::thread::id{};
  }

  // The lists of the `volumesChanged` events among `events`.
  static std::vector<std::vector<pl::VolumeStatus>> volume_lists(const std::vector<st::DaemonEvent>& events) {
    std::vector<std::vector<pl::VolumeStatus>> out;
    for (const auto& e : events)
      if (const auto* v = e.get<st::DaemonEventKinds::VolumesChanged>()) out.push_back(v->volumes);
    return out;
  }

  // An ended session of this PC in `root`/sessions on `volume`, with one kept segment of each
  // size in `segments` (only rows: no file is written).
  SessionId ended_session(const std::filesystem::path& root, const std::optional<VolumeId>& volume,
                          std::vector<std::uint64_t> segments, UnixMillis ended_at) {
    const auto id = SessionId::generate();
    auto s = new_session(id, UnixMillis{ended_at.value - 1000});
    s.dir = root / "sessions" / id.to_string();
    ok(library::sessions::insert_session(lib(), s));
    if (volume) ok(library::sessions::set_session_volume(lib(), id, *volume));
    for (std::uint32_t i = 0; i < segments.size(); ++i)
      ok(library::sessions::insert_segment(
          lib(), pl::SegmentInfo{id, SegmentSeq{i}, MediaTime{i * 2'000'000}, MediaTime{2'000'000}, Bytes{segments[i]}},
          s.dir / (std::to_string(i) + ".mp4")));
    end(id, ended_at);
    return id;
  }
  // A ready clip of `session` whose present copy on this PC lies on `volume`, plus `elsewhere`.
  pl::Clip placed_clip(const SessionId& session, const std::optional<VolumeId>& volume, std::uint64_t bytes,
                       UnixMillis created = UnixMillis{2000}, std::vector<pl::MediaPlacement> elsewhere = {}) {
    auto c = make_clip(session, created);
    c.placements.push_back(pl::MediaPlacement{pl::PlacementLocation::device(self_, volume), pl::PlacementState::present,
                                              bytes, std::string("sum"), UnixMillis{1}});
    for (auto& p : elsewhere) c.placements.push_back(std::move(p));
    ok(library::clips::insert_clip(lib(), c));
    return c;
  }

  // The three things that keep a session on this PC: `moving` is being moved, `cut_from` has a
  // clip whose cut has not finished, and `unplugged`'s folder loses its marker, so the refresh
  // finds the volume disconnected.
  void hold_back(const SessionId& moving, const SessionId& cut_from, const pl::StorageVolume& unplugged) {
    state().moving_sessions.emplace(moving, ovist_runtime::JoinHandle<void>{});
    auto pending = make_clip(cut_from);
    pending.state = pl::ClipState{pl::ClipPending{}};
    ok(library::clips::insert_clip(lib(), pending));
    std::filesystem::remove(std::filesystem::path(unplugged.path) / std::string(volumes::kMarkerFile));
    refresh();
    ASSERT_FALSE(status_of(unplugged.id)->connected);
  }

  std::shared_ptr<FakeDiskSpace> disk_ = std::make_shared<FakeDiskSpace>();
  std::shared_ptr<FakeMounts> mounts_ = std::make_shared<FakeMounts>();
  // The file seam the state gets; the real one when none.
  std::shared_ptr<ovist_runtime::files::FileOps> files_;
  UnixMillis now_{1'700'000'000'000};
};

}  // namespace ovist_recorder::testing
