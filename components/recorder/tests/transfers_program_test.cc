// Clip moves between two volume folders through the running program: a saved clip moved there
// and back over /v1/ws with its bytes unchanged and the rows matching `listTransfers`, a clip
// older than a day moved by the volume policy, moves refused or failed when something not theirs
// stands at a target name, and a 256 MiB move killed with SIGKILL at moments spread over it,
// each restart leaving one whole copy and a library that checks out.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include "protocol/json.h"
#include "recorder/checksum.h"
#include "recording_program.h"
#include "test_support.h"
#include "transfer_texts.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace ps = ovist_protocol::settings;
using ovist_protocol::ClipId;
using ovist_protocol::TransferId;
using ovist_protocol::VolumeId;

class TransfersProgram : public RecordingProgram {
 protected:
  fs::path second() const { return tmp_.path() / "second"; }

  api::ResponseBody body(int id, const std::string& command) {
    auto result = request(id, command);
    if (const auto* ok = result.get<api::ResponseResult::Ok>()) return ok->body;
    ADD_FAILURE() << command << ": " << result.get<api::ResponseResult::Err>()->error.message;
    return api::ResponseBody(api::bodies::Empty{});
  }

  // The second folder joins as an overflow volume; the ids of both.
  void add_second_volume() {
    auto listed = body(next_id_++, R"({"type":"listVolumes"})");
    ASSERT_EQ(listed.get<api::bodies::Volumes>()->volumes.size(), 1u);
    a_ = listed.get<api::bodies::Volumes>()->volumes[0].id;
    b_ = VolumeId::generate();
    fs::create_directories(second());
    change_pc_settings([&](ps::PcSettings& pc) {
      pl::StorageVolume v;
      v.id = b_;
      v.path = second().string();
      v.label = "Second";
      v.role = pl::VolumeRole::overflow;
      pc.disk.volumes->push_back(v);
    });
    ASSERT_TRUE(until([&](const st::DaemonEvent& e) {
      const auto* v = e.get<Ev::VolumesChanged>();
      if (!v) return false;
      for (const auto& s : v->volumes)
        if (s.id == b_ && s.connected) return true;
      return false;
    }));
  }
  void change_pc_settings(const std::function<void(ps::PcSettings&)>& edit) {
    auto got = body(next_id_++, R"({"type":"getPcSettings"})");
    auto settings = got.get<api::bodies::PcSettings>()->settings;
    edit(settings);
    expect_ok(next_id_++, R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(settings) + "}");
  }

  // A replay saved from a session, once its cut is ready.
  ClipId save_clip() {
    const auto mark = events_.size();
    expect_ok(next_id_++, R"({"type":"startSession"})");
    EXPECT_TRUE(until([](const auto& e) {
      const auto* s = segment_of(e);
      return s && s->seq.value >= 3;
    }, mark));
    const auto saved = body(next_id_++, R"({"type":"saveReplay","seconds":5})");
    const auto id = saved.get<api::bodies::Clip>()->clip.id;
    EXPECT_TRUE(until([&](const auto& e) {
      const auto* c = e.template get<Ev::ClipUpdated>();
      return c && c->clip.id == id && c->clip.state.template is<pl::ClipReady>();
    }));
    expect_ok(next_id_++, R"({"type":"stopSession"})");
    return id;
  }

  std::string device() {
    RawDb sql(data() / "library.sqlite3");
    return sql.rows("SELECT value FROM meta WHERE key = 'device_id'");
  }
  std::string location(const VolumeId& v) { return fmt::format(R"({{"type":"device","deviceId":"{}","volumeId":"{}"}})", device(), v.to_string()); }

  // Starts the move of the clip to `to` from the volume it is on; the new transfer's id.
  TransferId start_move(const ClipId& clip, const VolumeId& from, const VolumeId& to) {
    const auto id = TransferId::generate();
    const auto got = body(next_id_++, fmt::format(R"({{"type":"movePlacement","clipId":"{}","from":{},"to":{},"transferId":"{}"}})",
                                                  clip.to_string(), location(from), location(to), id.to_string()));
    EXPECT_NE(got.get<api::bodies::Transfer>(), nullptr);
    return id;
  }
  // The transfer's end as published.
  std::optional<pl::Transfer> ended(const TransferId& id, std::size_t from = 0) {
    const auto at = until(
        [&](const st::DaemonEvent& e) {
          const auto* t = e.get<Ev::TransferUpdated>();
          return t && t->transfer.id == id && !t->transfer.state.live();
        },
        from);
    if (!at) return std::nullopt;
    return events_[*at].get<Ev::TransferUpdated>()->transfer;
  }

  struct Copy {
    std::string location;
    fs::path file;
    std::string checksum;
  };
  // The clip's present copies as the library holds them, read from outside.
  std::vector<Copy> copies(const ClipId& clip) {
    RawDb sql(data() / "library.sqlite3");
    const auto id = clip.to_string();
    const auto file = sql.rows("SELECT file FROM clips WHERE id = '" + id + "'");
    std::vector<Copy> out;
    const auto rows = sql.rows("SELECT location, coalesce(checksum, '') FROM clip_placements WHERE state = 'present' AND clip_id = '" + id + "'");
    std::size_t start = 0;
    while (start < rows.size()) {
      const auto end = rows.find('\n', start);
      const auto line = rows.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const auto bar = line.find('|');
      out.push_back(Copy{line.substr(0, bar), file, line.substr(bar + 1)});
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  VolumeId volume_of(const Copy& c) const { return c.location.ends_with(a_.to_string()) ? a_ : b_; }

  void kill_and_restart() {
    ws_.reset();
    process_->signal(SIGKILL);
    (void)process_->wait_exit();
    process_.reset();
    launch();
    // Answered only once the orchestrator's start-up, its recovery included, is over.
    expect_ok(next_id_++, R"({"type":"getStatus"})");
  }

  // What every restart must leave: one present copy whose file hashes to its checksum, in the
  // folder of its volume, no working names, no copy of the clip that nothing uses.
  Copy expect_one_whole_copy(const ClipId& clip, const std::string& checksum) {
    const auto now = copies(clip);
    EXPECT_EQ(now.size(), 1u);
    if (now.size() != 1) return {};
    const auto& c = now[0];
    EXPECT_EQ(c.checksum, checksum);
    EXPECT_EQ(checksum::hash_file_blocking(c.file).value_or("missing"), checksum) << c.file;
    const auto root = volume_of(c) == a_ ? library() : second();
    EXPECT_EQ(c.file.parent_path(), root / "clips");
    // A copy made on another volume is as private as the footage it was made from.
    EXPECT_EQ(mode_of(c.file), 0600u) << c.file;
    EXPECT_EQ(mode_of(c.file.parent_path()), 0700u) << c.file.parent_path();
    for (const auto& top : {library(), second()}) {
      for (const auto& e : fs::recursive_directory_iterator(top))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
      std::error_code none;
      for (const auto& e : fs::directory_iterator(top / "clips", none)) {
        if (e.path().filename().string().starts_with(clip.to_string())) {
          EXPECT_EQ(e.path(), c.file);
        }
      }
      // No derivative folder of the clip stays behind on the volume it left (its removal runs
      // on its own once the move has ended).
      if (top != root) {
        const auto left = top / "derivatives" / "clips" / clip.to_string();
        EXPECT_TRUE(ovist_runtime::testing::wait_until([&] { return !fs::exists(left); }, std::chrono::milliseconds(5)))
            << left;
      }
    }
    RawDb sql(data() / "library.sqlite3");
    EXPECT_EQ(sql.rows("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sql.rows("SELECT COUNT(*) FROM clip_placements WHERE state = 'copying'"), "0");
    return c;
  }

  // The clip's thumbnail file, once it is made.
  fs::path thumbnail_of(const ClipId& clip) {
    RawDb sql(data() / "library.sqlite3");
    fs::path file;
    EXPECT_TRUE(ovist_runtime::testing::wait_until(
        [&] {
          file = sql.rows("SELECT coalesce(thumbnail, '') FROM clips WHERE id = '" + clip.to_string() + "'");
          return !file.empty() && fs::is_regular_file(file);
        },
        std::chrono::milliseconds(100)));
    return file;
  }

  // The clip's file grows to 256 MiB, with its checksum in the library, over a restart; the
  // checksum.
  std::string grow(const ClipId& clip) {
    auto start = copies(clip);
    EXPECT_EQ(start.size(), 1u);
    if (start.size() != 1) return {};
    ws_.reset();
    process_->signal(SIGKILL);
    (void)process_->wait_exit();
    process_.reset();
    {
      std::string chunk(1 << 20, '\0');
      std::ofstream out(start[0].file, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 256; ++i) {
        for (std::size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<char>((j * 131 + i * 7 + j / 4093) & 0xFF);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
    const auto sum = checksum::hash_file_blocking(start[0].file).value_or("?");
    {
      RawDb sql(data() / "library.sqlite3");
      EXPECT_EQ(sql.exec(fmt::format("UPDATE clip_placements SET checksum = '{}', bytes = {} WHERE clip_id = '{}'", sum,
                                     256u << 20, clip.to_string())),
                "");
    }
    launch();
    expect_ok(next_id_++, R"({"type":"getStatus"})");
    return sum;
  }

  // How often the program's log holds `message` at `level` ("WARN", "DEBUG") with `field`.
  std::size_t logged(std::string_view level, std::string_view message, const std::string& field) {
    std::size_t n = 0;
    const auto out = process_->out();
    std::size_t start = 0;
    while (start < out.size()) {
      auto end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      const std::string_view line(out.data() + start, end - start);
      if (line.find(fmt::format(" {} ", level)) != std::string_view::npos && line.find(message) != std::string_view::npos &&
          line.find(field) != std::string_view::npos)
        ++n;
      start = end + 1;
    }
    return n;
  }

  int next_id_ = 1;
  VolumeId a_, b_;
};

TEST_F(TransfersProgram, ASavedClipMovesThereAndBackAndAnOldOneByThePolicy) {
  launch();
  add_second_volume();
  const auto clip = save_clip();
  const auto first = copies(clip);
  ASSERT_EQ(first.size(), 1u);
  const auto sum = checksum::hash_file_blocking(first[0].file).value_or("?");
  EXPECT_EQ(first[0].checksum, sum);

  for (const auto& [from, to] : {std::pair{a_, b_}, std::pair{b_, a_}}) {
    const auto id = start_move(clip, from, to);
    const auto done = ended(id);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->state.is<pl::TransferDone>()) << ovist_protocol::json::debug_form(done->state);
    const auto now = expect_one_whole_copy(clip, sum);
    EXPECT_EQ(volume_of(now), to);
  }

  // The rows, read from outside, are what listTransfers gives.
  const auto listed = body(next_id_++, R"({"type":"listTransfers"})");
  std::string from_list;
  for (const auto& t : listed.get<api::bodies::Transfers>()->transfers)
    from_list += fmt::format("{}{}|{}|{}|{}|{}|{}", from_list.empty() ? "" : "\n", t.id.to_string(), t.clip_id.to_string(),
                             t.from.to_key(), t.to.to_key(), ovist_protocol::json::to_json(t.state), t.bytes);
  RawDb sql(data() / "library.sqlite3");
  EXPECT_EQ(sql.rows("SELECT id, clip_id, from_location, to_location, state, bytes FROM transfers ORDER BY created_at "
                     "DESC, id DESC"),
            from_list);

  // Two days old, it goes to the second volume by the policy.
  ASSERT_EQ(sql.exec("UPDATE clips SET created_at = created_at - 172800000 WHERE id = '" + clip.to_string() + "'"), "");
  const auto mark = events_.size();
  change_pc_settings([&](ps::PcSettings& pc) {
    pc.disk.volume_policy = pl::VolumePolicy{pl::MoveOlder{1, b_}, pl::WhenFull::move_oldest};
  });
  const auto moved = until(
      [&](const st::DaemonEvent& e) {
        const auto* t = e.get<Ev::TransferUpdated>();
        return t && t->transfer.clip_id == clip && t->transfer.state.is<pl::TransferDone>();
      },
      mark);
  ASSERT_TRUE(moved);
  EXPECT_EQ(volume_of(expect_one_whole_copy(clip, sum)), b_);
}

// Sessions older than a day go to the second volume by the policy. The two oldest find a folder of
// their own name standing there already (a copy the user made by hand): that folder is not the
// move's and stays as it is, so those two wait, without being copied again and again, and without
// taking the moves' places from the third, which goes; why they wait is told once at WARN.
TEST_F(TransfersProgram, SessionsWhoseFolderStandsOnTheTargetWaitWithoutHoldingTheOthersBack) {
  launch();
  add_second_volume();
  std::vector<ovist_protocol::SessionId> sessions;
  for (int i = 0; i < 3; ++i) {
    const auto mark = events_.size();
    expect_ok(next_id_++, R"({"type":"startSession"})");
    const auto live = until([](const auto& e) {
      const auto* s = session_of(e);
      return s && s->state.template is<pl::LiveSession>();
    }, mark);
    ASSERT_TRUE(live);
    const auto id = session_of(events_[*live])->id;
    ASSERT_TRUE(until([&](const auto& e) {
      const auto* s = segment_of(e);
      return s && s->session_id == id && s->seq.value >= 1;
    }, *live));
    expect_ok(next_id_++, R"({"type":"stopSession"})");
    ASSERT_TRUE(until([&](const auto& e) {
      const auto* s = session_of(e);
      return s && s->id == id && s->state.template is<pl::EndedSession>();
    }, *live));
    sessions.push_back(id);
  }
  for (int i = 0; i < 2; ++i) {
    fs::create_directories(second() / "sessions" / sessions[i].to_string());
    std::ofstream(second() / "sessions" / sessions[i].to_string() / "mine") << "the user's";
  }
  RawDb sql(data() / "library.sqlite3");
  ASSERT_EQ(sql.exec("UPDATE sessions SET started_at = started_at - 172800000, ended_at = ended_at - 172800000"), "");
  const auto mark = events_.size();
  change_pc_settings([&](ps::PcSettings& pc) {
    pc.disk.volume_policy = pl::VolumePolicy{pl::MoveOlder{1, b_}, pl::WhenFull::move_oldest};
  });
  const auto third = sessions[2].to_string();
  const auto moved = until([&](const auto& e) {
    const auto* s = session_of(e);
    if (!s || s->id != sessions[2]) return false;
    for (const auto& p : s->placements)
      if (const auto* d = p.location.template get<pl::DeviceLocation>(); d && d->volume_id == b_) return true;
    return false;
  }, mark);
  ASSERT_TRUE(moved);
  EXPECT_EQ(sql.one("SELECT dir FROM sessions WHERE id = '" + third + "'"), (second() / "sessions" / third).string());
  for (int i = 0; i < 2; ++i) {
    const auto id = sessions[i].to_string();
    EXPECT_EQ(sql.one("SELECT dir FROM sessions WHERE id = '" + id + "'"), (library() / "sessions" / id).string());
    std::map<std::string, std::string> left;
    for (const auto& e : fs::directory_iterator(second() / "sessions" / id)) left[e.path().filename().string()] = slurp(e.path());
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"mine", "the user's"}})) << id;
    EXPECT_FALSE(fs::exists(second() / "sessions" / (id + ".part"))) << id;
    // Why it waits is told at WARN once; the passes that find it so again tell it at DEBUG.
    const auto field = "session_id=" + id;
    EXPECT_TRUE(ovist_runtime::testing::wait_until(
        [&] { return logged("DEBUG", "cannot move a session between volumes", field) >= 1; }, std::chrono::milliseconds(100)))
        << process_->out();
    EXPECT_EQ(logged("WARN", "cannot move a session between volumes", field), 1u);
  }
}

// A clip whose thumbnail file or derivative folder already stands on the other volume (left by
// a move whose removal failed, copied there by hand, or another recorder's) is refused at the
// move's start, before its video is copied: what stands there stays as it is, and no failed
// transfer is left behind, by the user's command or by the policy on every pass. The policy's
// refusal is told at WARN once, not on every pass.
TEST_F(TransfersProgram, AClipWhoseThumbnailOrDerivativesFolderStandsOnTheTargetIsRefusedBeforeItsVideoIsCopied) {
  launch();
  add_second_volume();
  struct Case {
    const char* name;
    // What stands on the second volume for the clip, made by the test.
    std::function<fs::path(const ClipId&)> make;
  };
  const std::vector<Case> cases{
      {"its derivative folder",
       [&](const ClipId& clip) {
         const auto standing = second() / "derivatives" / "clips" / clip.to_string();
         fs::create_directories(standing);
         std::ofstream(standing / "mine") << "the user's";
         return standing;
       }},
      {"its thumbnail",
       [&](const ClipId& clip) {
         const auto standing = second() / "thumbnails" / thumbnail_of(clip).filename();
         fs::create_directories(standing.parent_path());
         std::ofstream(standing) << "the user's";
         return standing;
       }},
  };
  std::vector<std::pair<ClipId, fs::path>> clips;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clip = save_clip();
    // Both of the clip's own are there to copy.
    ASSERT_TRUE(ovist_runtime::testing::wait_until(
        [&] { return fs::is_directory(library() / "derivatives" / "clips" / clip.to_string()); },
        std::chrono::milliseconds(100)));
    (void)thumbnail_of(clip);
    const auto standing = c.make(clip);
    const auto refused = refusal(next_id_++, fmt::format(R"({{"type":"movePlacement","clipId":"{}","from":{},"to":{}}})",
                                                         clip.to_string(), location(a_), location(b_)));
    EXPECT_EQ(refused, std::make_pair(api::ErrorCode::conflict, fmt::format("{} already exists", standing.string())));
    clips.emplace_back(clip, standing);
  }

  RawDb sql(data() / "library.sqlite3");
  ASSERT_EQ(sql.exec("UPDATE clips SET created_at = created_at - 172800000"), "");
  change_pc_settings([&](ps::PcSettings& pc) {
    pc.disk.volume_policy = pl::VolumePolicy{pl::MoveOlder{1, b_}, pl::WhenFull::move_oldest};
  });
  // Three passes of the policy.
  std::this_thread::sleep_for(std::chrono::seconds(16));
  EXPECT_EQ(sql.one("SELECT count(*) FROM transfers"), "0");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& [clip, standing] = clips[i];
    EXPECT_EQ(slurp(fs::is_directory(standing) ? standing / "mine" : standing), "the user's");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(standing.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no working name of a copy is left beside " << standing;
    const auto field = "clip_id=" + clip.to_string();
    EXPECT_EQ(logged("WARN", "cannot move a clip between volumes", field), 1u) << process_->out();
    EXPECT_GE(logged("DEBUG", "cannot move a clip between volumes", field), 1u);
  }
  EXPECT_FALSE(fs::exists(second() / "clips") && !fs::is_empty(second() / "clips"));
}

// A thumbnail file that appears on the target while the video is being copied is not the move's:
// the move fails instead of replacing it, and leaves nothing of its own there, so once that file
// is gone the move runs.
TEST_F(TransfersProgram, AThumbnailThatAppearsOnTheTargetWhileTheVideoCopiesStays) {
  launch();
  add_second_volume();
  const auto clip = save_clip();
  const auto own = thumbnail_of(clip);
  const auto sum = grow(clip);
  const auto standing = second() / "thumbnails" / own.filename();
  fs::create_directories(standing.parent_path());

  const auto id = start_move(clip, a_, b_);
  std::ofstream(standing) << "the user's";
  const auto done = ended(id);
  ASSERT_TRUE(done);
  const auto* failed = done->state.get<pl::TransferFailed>();
  ASSERT_NE(failed, nullptr) << ovist_protocol::json::debug_form(done->state);
  EXPECT_NE(failed->error.find(standing.string() + " already exists"), std::string::npos) << failed->error;
  EXPECT_EQ(slurp(standing), "the user's");
  EXPECT_EQ(volume_of(expect_one_whole_copy(clip, sum)), a_);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(standing.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_FALSE(fs::exists(second() / "derivatives" / "clips" / clip.to_string()));

  fs::remove(standing);
  const auto again = ended(start_move(clip, a_, b_));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->state.is<pl::TransferDone>()) << ovist_protocol::json::debug_form(again->state);
  EXPECT_EQ(volume_of(expect_one_whole_copy(clip, sum)), b_);
  EXPECT_NE(slurp(standing), "the user's");
}

// A clip whose file has been swapped for a FIFO nobody writes: its move fails at once saying
// what stands there, and the FIFO is left as it is.
TEST_F(TransfersProgram, AMoveOfAClipWhoseFileIsAFifoFailsAtOnceSayingSo) {
  launch();
  add_second_volume();
  const auto clip = save_clip();
  RawDb sql(data() / "library.sqlite3");
  const auto stored = sql.one("SELECT file FROM clips WHERE id = '" + clip.to_string() + "'");
  ASSERT_TRUE(stored);
  const fs::path file = *stored;
  fs::rename(file, file.string() + ".aside");
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

  const auto done = ended(start_move(clip, a_, b_));
  ASSERT_TRUE(done);
  const auto* failed = done->state.get<pl::TransferFailed>();
  ASSERT_NE(failed, nullptr) << ovist_protocol::json::debug_form(done->state);
  EXPECT_NE(failed->error.find(file.string() + ": a FIFO, not a regular file"), std::string::npos) << failed->error;
  EXPECT_TRUE(fs::is_fifo(file));
  EXPECT_FALSE(fs::exists(second() / "clips" / file.filename()));
}

TEST_F(TransfersProgram, AMoveKilledAtAnyMomentLeavesOneWholeCopy) {
  launch();
  add_second_volume();
  const auto clip = save_clip();
  const auto sum = grow(clip);

  // A move run to its end gives the moments to kill at.
  auto on = volume_of(expect_one_whole_copy(clip, sum));
  const auto began = std::chrono::steady_clock::now();
  const auto reference = start_move(clip, on, on == a_ ? b_ : a_);
  ASSERT_TRUE(ended(reference));
  const auto whole = std::chrono::steady_clock::now() - began;
  on = volume_of(expect_one_whole_copy(clip, sum));

  for (const double at : {0.05, 0.2, 0.4, 0.6, 0.8, 0.95, 1.1}) {
    SCOPED_TRACE(fmt::format("killed at {} of a move", at));
    const auto source = on;
    const auto to = on == a_ ? b_ : a_;
    const auto id = start_move(clip, on, to);
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(whole * at));
    kill_and_restart();
    on = volume_of(expect_one_whole_copy(clip, sum));
    RawDb sql(data() / "library.sqlite3");
    const auto state = sql.rows("SELECT state FROM transfers WHERE id = '" + id.to_string() + "'");
    EXPECT_TRUE(state == R"({"type":"done"})" || state == fmt::format(R"({{"type":"failed","error":"{}"}})", kInterruptedMoveFailure))
        << state;
    EXPECT_EQ(on, state == R"({"type":"done"})" ? to : source);
    // A second move then succeeds.
    const auto again = start_move(clip, on, on == a_ ? b_ : a_);
    const auto done = ended(again);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->state.is<pl::TransferDone>()) << ovist_protocol::json::debug_form(done->state);
    on = volume_of(expect_one_whole_copy(clip, sum));
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
