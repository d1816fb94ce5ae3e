// A move between two volume folders stopped dead after its k-th file call or library write, for
// every k: a child process runs the move and ends with _exit at that point, as a kill would, or
// its power is cut there, so that what was not synced is taken back as well; the recorder's
// start-up (library repair, orchestrator recovery) then runs on what is left: one whole copy
// that the library names, and after a kill a second move of the clip must succeed.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend_twin.h"
#include "library_support.h"
#include "orchestrator_support.h"
#include "orchestrator_kill_support.h"
#include "orchestrator_transfer_support.h"
#include "recorder/checksum.h"
#include "recorder/fs/path_compare.h"
#include "recorder/daemon/stored_state.h"
#include "recorder/library/settings.h"
#include "orchestrator_seams.h"
#include "recorder/volumes/marker.h"
#include "transfer_texts.h"
#include "volume_support.h"
#include "clip_files_support.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace files = ovist_runtime::files;
namespace ps = ovist_protocol::settings;

constexpr int kFinished = 3;
constexpr int kBroken = 4;
// The clip's place as the library and the folders tell it, after a restart.
struct Seen {
  std::string present;  // the one present placement's location key
  std::string file;
  std::string checksum;
  std::string copying;  // count of copying placements
};

class TransferKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    template_ = tmp_.path() / "template";
    fs::create_directories(template_);
    World w(template_);
    mark_two_volumes(w, template_, a_, b_);
    if (HasFatalFailure()) return;
    device_ = w.stored.device_id;

    library::sessions::NewSession s;
    s.id = SessionId::generate();
    s.device_id = device_;
    s.kind = pl::SessionKind::full;
    s.started_at = UnixMillis{1000};
    s.dir = template_ / "A" / "sessions" / s.id.to_string();
    ASSERT_TRUE(w.wait(library::sessions::insert_session(*w.lib, s)));
    ASSERT_TRUE(w.wait(library::sessions::end_session(*w.lib, s.id, UnixMillis{5000})));
    pl::Clip c;
    c.id = clip_ = ClipId::generate();
    c.session_id = s.id;
    c.range = pl::MediaRange{MediaTime{0}, MediaTime{1'000'000}};
    c.title = "Clip";
    c.created_at = UnixMillis{2000};
    c.origin = pl::ClipOrigin{pl::TimelineCutOrigin{}};
    c.state = pl::ClipState{pl::ClipReady{}};
    c.recorded_on = device_;
    const auto video = template_ / "A" / "clips" / (c.id.to_string() + "-cut.mp4");
    const auto thumbnail = template_ / "A" / "thumbnails" / (c.id.to_string() + "-thumb.jpg");
    const auto derivatives = derivatives::clip_folder(template_ / "A", c.id);
    fs::create_directories(video.parent_path());
    fs::create_directories(thumbnail.parent_path());
    fs::create_directories(derivatives);
    put(video, footage_bytes((3u << 19) + 11));
    put(thumbnail, "thumbnail");
    put(derivatives / "index.json", "{}");
    put(derivatives / "peaks.bin", "peaks");
    checksum_ = *checksum::hash_file_blocking(video);
    c.placements.push_back(pl::MediaPlacement{pl::PlacementLocation::device(device_, a_), pl::PlacementState::present,
                                              fs::file_size(video), checksum_, UnixMillis{1}});
    ASSERT_TRUE(w.wait(library::clips::insert_clip(*w.lib, c)));
    ASSERT_TRUE(w.wait(set_clip_files(*w.lib, c.id, video, thumbnail)));
  }

  // A copy of the template in which every path names the copy's folder.
  fs::path fresh(int k) {
    const auto data = tmp_.path() / fmt::format("k{}", k);
    copy_world(template_, data);
    return data;
  }

  // The child: the move from A to B, ended by _exit after event k, or with kFinished.
  [[noreturn]] void move_until_killed(const fs::path& data, int k) {
    work_until_killed(
        data, k,
        [this](World& w, orch::Orchestrator& state, ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>& inbox) {
          return move_to_end(w, state, inbox, request(a_, b_));
        },
        kFinished, kBroken);
  }

  // The same move with the power cut after event k, or right after the move.
  [[noreturn]] void move_until_cut(const fs::path& data, int k, power_cut::Cut cut) {
    work_until_cut(
        data, k, cut,
        [this](World& w, orch::Orchestrator& state, ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>& inbox) {
          return move_to_end(w, state, inbox, request(a_, b_));
        },
        kFinished, kBroken);
  }

  // The move to its end, the old copy's removal included; whether it started and ended.
  static bool move_to_end(World& w, orch::Orchestrator& state, ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>& inbox,
                          orch::transfers::StartRequest asked) {
    return w.wait([](orch::Orchestrator* o, ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>* rx,
                     orch::transfers::StartRequest request) -> ovist_runtime::Task<bool> {
      auto started = co_await orch::transfers::start(*o, std::move(request));
      if (!started) co_return false;
      while (!o->running_transfers.empty()) {
        auto message = co_await rx->recv();
        if (!message) co_return false;
        co_await orch::handle_message(*o, std::move(*message));
      }
      while (o->removals_under_way->count() > 0) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
      co_return true;
    }(&state, &inbox, std::move(asked)));
  }

  orch::transfers::StartRequest request(const VolumeId& from, const VolumeId& to) const {
    return orch::transfers::StartRequest{clip_, pl::PlacementLocation::device(device_, from),
                                         pl::PlacementLocation::device(device_, to), std::nullopt, pl::TransferKind::move};
  }

  // Forks the child for event k; its exit code.
  int killed_run(const fs::path& data, int k) {
    return run_until_killed([&] { move_until_killed(data, k); });
  }

  // The orchestrator's start, then, with `second`, a move of the clip to the volume it is not
  // on, to its end; the state of that move.
  std::optional<pl::TransferState> restart(const fs::path& data, bool second) {
    World w(data);
    auto [senders, inputs] = orch::make_inputs();
    auto spawned = orch::spawn(w.rt.executor(), w.deps(data, std::make_shared<files::PosixFileOps>()), std::move(inputs));
    auto status = w.wait(orch::request(spawned.handle, cmd::GetStatus{}));
    EXPECT_TRUE(status.has_value());
    std::optional<pl::TransferState> out;
    if (second) {
      const auto seen = look(data);
      const bool on_a = seen.present.ends_with(a_.to_string());
      const auto id = TransferId::generate();
      auto r = request(on_a ? a_ : b_, on_a ? b_ : a_);
      auto started = w.wait(orch::request(spawned.handle, cmd::MovePlacement{{r.clip_id, r.from, r.to, id}}));
      EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().text);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (started && std::chrono::steady_clock::now() < deadline) {
        auto t = w.wait(library::transfers::get_transfer(*w.lib, id));
        if (t && *t && !(*t)->state.live()) {
          out = (*t)->state;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    w.wait(orch::shutdown(spawned.handle));
    (void)w.wait([](ovist_runtime::JoinHandle<void>* t) -> ovist_runtime::Task<bool> {
      (void)co_await t->join();
      co_return true;
    }(&spawned.task));
    return out;
  }

  Seen look(const fs::path& data) {
    RawDb raw(data / "library.sqlite3");
    const auto id = clip_.to_string();
    Seen s;
    s.present = raw.column("SELECT location FROM clip_placements WHERE state = 'present' AND clip_id = '" + id + "'");
    s.copying = raw.one("SELECT COUNT(*) FROM clip_placements WHERE state = 'copying'").value_or("?");
    s.file = raw.one("SELECT file FROM clips WHERE id = '" + id + "'").value_or("");
    s.checksum = raw.column("SELECT checksum FROM clip_placements WHERE state = 'present' AND clip_id = '" + id + "'");
    return s;
  }

  // What must hold after every restart.
  void expect_one_whole_copy(const fs::path& data) {
    const auto seen = look(data);
    EXPECT_TRUE(seen.present == pl::PlacementLocation::device(device_, a_).to_key() ||
                seen.present == pl::PlacementLocation::device(device_, b_).to_key())
        << seen.present;
    EXPECT_EQ(seen.copying, "0");
    EXPECT_EQ(seen.checksum, checksum_);
    const fs::path file = seen.file;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(checksum::hash_file_blocking(file).value_or(""), checksum_);
    const auto root = seen.present.ends_with(a_.to_string()) ? data / "A" : data / "B";
    const auto other = seen.present.ends_with(a_.to_string()) ? data / "B" : data / "A";
    EXPECT_TRUE(::ovist_recorder::fs::lies_under(file, root)) << file;
    EXPECT_TRUE(part_names(data).empty());
    // Of the clip's files only those in use stay: the video, one thumbnail, one derivative folder.
    std::vector<fs::path> clip_files;
    for (const auto& folder : {data / "A" / "clips", data / "B" / "clips"})
      if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) clip_files.push_back(e.path());
    EXPECT_EQ(clip_files, std::vector<fs::path>{file});
    EXPECT_FALSE(fs::exists(derivatives::clip_folder(other, clip_)));
    EXPECT_TRUE(files_below(other / "thumbnails").empty());
    RawDb raw(data / "library.sqlite3");
    EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
  }
  // The next start after an interrupted move: one whole copy, and the transfer done, failed as
  // interrupted or never stored, with the source's copy in place unless it is done. The
  // transfer's stored state.
  std::string expect_settled_at_restart(const fs::path& data) {
    (void)restart(data, false);
    expect_one_whole_copy(data);
    RawDb raw(data / "library.sqlite3");
    const auto states = raw.column("SELECT state FROM transfers");
    const auto failed = fmt::format(R"({{"type":"failed","error":"{}"}})", kInterruptedMoveFailure);
    EXPECT_TRUE(states.empty() || states == kDone || states == failed) << states;
    if (states == failed || states.empty()) {
      EXPECT_TRUE(look(data).present.ends_with(a_.to_string())) << "the source stays";
    }
    return states;
  }
  static constexpr std::string_view kDone = R"({"type":"done"})";

  TempDir tmp_;
  fs::path template_;
  VolumeId a_, b_;
  DeviceId device_;
  ClipId clip_;
  std::string checksum_;
};

TEST_F(TransferKillTest, APowerCutAtAnyPointLeavesOneWholeCopyTheLibraryNames) {
  for (const auto cut : {power_cut::Cut::forget_names, power_cut::Cut::keep_names}) {
    const auto mode = cut == power_cut::Cut::forget_names ? "forget" : "keep";
    int finished_at = 0;
    for (int k = 1; k < 1000 && !finished_at; ++k) {
      SCOPED_TRACE(fmt::format("power cut after event {} ({} names)", k, mode));
      const auto data = tmp_.path() / fmt::format("{}-k{}", mode, k);
      copy_world(template_, data);
      const int code = run_until_killed([&] { move_until_cut(data, k, cut); });
      ASSERT_TRUE(code == 0 || code == kFinished) << "the child ended with " << code;
      if (code == kFinished) finished_at = k;
      const auto states = expect_settled_at_restart(data);
      // A move that ran to its end is not taken back by the power.
      if (code == kFinished) {
        EXPECT_EQ(states, kDone);
        EXPECT_TRUE(look(data).present.ends_with(b_.to_string()));
      }
      if (HasFailure()) return;
      fs::remove_all(data);
    }
    EXPECT_GT(finished_at, 10) << "the move ran to its end without a cut";
  }
}

// The order of the calls a whole move makes: the library's switch to the copy is synced to the
// disk before the old copy's first file goes, the library synced for the switch and for the
// transfer stored at the start at least.
TEST_F(TransferKillTest, TheSwitchReachesTheDiskBeforeTheOldCopyLosesAFile) {
  const auto data = fresh(0);
  const auto calls = calls_of(data, [this](World& w, orch::Orchestrator& state,
                                           ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>& inbox) {
    return move_to_end(w, state, inbox, request(a_, b_));
  });
  const auto old_root = (data / "A").string() + "/";
  expect_switch_synced_before_loss(
      calls, data, "UPDATE clips SET file", [&](const std::string& path) { return path.starts_with(old_root); }, 2);
}

TEST_F(TransferKillTest, AMoveStoppedAtAnyPointSettlesAtTheNextStart) {
  int finished_at = 0;
  for (int k = 1; k < 400 && !finished_at; ++k) {
    SCOPED_TRACE(fmt::format("stopped after event {}", k));
    const auto data = fresh(k);
    const int code = killed_run(data, k);
    ASSERT_TRUE(code == 0 || code == kFinished) << "the child ended with " << code;
    if (code == kFinished) finished_at = k;
    (void)expect_settled_at_restart(data);
    const auto second = restart(data, true);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->is<pl::TransferDone>()) << ovist_protocol::json::debug_form(*second);
    expect_one_whole_copy(data);
    if (!HasFailure()) fs::remove_all(data);
  }
  EXPECT_GT(finished_at, 10) << "the move ran to its end without a stop";
}

}  // namespace
}  // namespace ovist_recorder::testing
