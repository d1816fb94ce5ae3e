// A clip once its session has left the library, through the running program: `ovist-recorder
// run --simulated` saves a clip, the session goes each way the program lets one go (purged from
// the trash, expired, over its volume's cap, removed by the account, a found session leaving the
// trash), and then everything a clip does is asked of it over /v1/ws and the routes: exports,
// sequence pieces, mute edits, thumbnails, a copy cut from it, its file and derivatives, its
// upload to the stand-in cloud, and its moves between volumes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cloud_stand_in/cloud_stand_in.h"
#include "library_support.h"
#include "protocol/catalog/catalog_feed.h"
#include "protocol/json.h"
#include "recording_program.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

namespace cat = ovist_protocol::catalog;
namespace jobs = ovist_protocol::jobs;
namespace ps = ovist_protocol::settings;
using ovist_protocol::ClipId;
using ovist_protocol::VolumeId;

enum class Gone { purged, expired, capped, account, found };

struct GoneCase {
  const char* name;
  Gone how;
};

class ClipAloneProgram : public RecordingProgram, public ::testing::WithParamInterface<GoneCase> {
 protected:
  std::string db(const std::string& query) {
    RawDb sql(data() / "library.sqlite3");
    return sql.one(query).value_or("");
  }
  void change_pc_settings(const std::function<void(ps::PcSettings&)>& edit) {
    auto got = body(next_id(), R"({"type":"getPcSettings"})");
    auto settings = got.get<api::bodies::PcSettings>()->settings;
    edit(settings);
    expect_ok(next_id(), R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(settings) + "}");
  }
  void link() {
    expect_ok(next_id(), R"({"type":"linkCloud","url":")" + cloud_.url() + R"(","code":")" + cloud_.pairing_code() +
                             R"(","name":"Rig"})");
  }

  // The session leaves the library the way of the case; true once its row is gone.
  bool let_the_session_go(Gone how, const pl::Session& session) {
    const auto sid = session.id.to_string();
    const auto long_ago = ovist_protocol::now_ms().value - 20ll * 86'400'000;
    switch (how) {
      case Gone::purged:
        expect_ok(next_id(), R"({"type":"deleteSessions","sessionIds":[")" + sid + R"("]})");
        EXPECT_EQ(db(fmt::format("UPDATE sessions SET deleted_at = {} WHERE id = '{}'", long_ago, sid)), "");
        break;
      case Gone::expired:
        EXPECT_EQ(db(fmt::format("UPDATE sessions SET ended_at = {} WHERE id = '{}'", long_ago, sid)), "");
        break;
      case Gone::capped:
        change_pc_settings([](ps::PcSettings& pc) {
          (*pc.disk.volumes)[0].cap_bytes = 1;
          pc.disk.volume_policy = pl::VolumePolicy{std::nullopt, pl::WhenFull::move_oldest};
        });
        break;
      case Gone::account:
        cloud_.add_feed_page(cat::CatalogFeed{
            {cat::FeedChange{7, ovist_protocol::UnixMillis{1000}, ovist_protocol::DeviceId::generate(),
                             cat::CatalogChangeKind{cat::SessionPurged{session.id}}}},
            7, false});
        link();
        break;
      case Gone::found:
        // Taken in by an older start from a folder it did not know, then trashed long ago: only
        // its row leaves.
        EXPECT_EQ(db(fmt::format("UPDATE sessions SET found = 1, deleted_at = {} WHERE id = '{}'", long_ago, sid)), "");
        break;
    }
    const bool gone = ovist_runtime::testing::wait_until(
        [&] { return db("SELECT count(*) FROM sessions WHERE id = '" + sid + "'") == "0"; },
        std::chrono::milliseconds(100));
    if (how == Gone::capped) change_pc_settings([](ps::PcSettings& pc) { (*pc.disk.volumes)[0].cap_bytes.reset(); });
    if (how != Gone::account) link();
    return gone;
  }

  // The end of job `id` as published: "done", or the failure's reason.
  std::string job_end(const ovist_protocol::JobId& id, std::size_t from) {
    const auto at = until(
        [&](const st::DaemonEvent& e) {
          const auto* j = e.get<Ev::JobUpdated>();
          return j && j->job.id == id &&
                 (j->job.state.is<jobs::JobStateKinds::Done>() || j->job.state.is<jobs::JobStateKinds::Failed>() ||
                  j->job.state.is<jobs::JobStateKinds::Cancelled>());
        },
        from);
    if (!at) return "no end";
    const auto& state = events_[*at].get<Ev::JobUpdated>()->job.state;
    if (const auto* failed = state.get<jobs::JobStateKinds::Failed>()) return failed->error;
    return state.is<jobs::JobStateKinds::Done>() ? "done" : "cancelled";
  }
  // The job made by createJob `spec`, to its end.
  std::string run_job(const jobs::JobSpec& spec) {
    const auto mark = events_.size();
    const auto result = request(next_id(), R"({"type":"createJob","spec":)" + ovist_protocol::json::to_json(spec) +
                                               R"(,"placement":{"type":"local"}})");
    if (const auto* err = result.get<api::ResponseResult::Err>()) return "refused: " + err->error.message;
    const auto* made = result.get<api::ResponseResult::Ok>()->body.get<api::bodies::Job>();
    if (!made) return "no job";
    return job_end(made->job.id, mark);
  }
  // The clip once ready, from the events after `from`.
  std::optional<pl::Clip> ready(const ClipId& id, std::size_t from) {
    const auto at = until(
        [&](const st::DaemonEvent& e) {
          const auto* u = e.get<Ev::ClipUpdated>();
          return u && u->clip.id == id && !u->clip.state.is<pl::ClipPending>();
        },
        from);
    if (!at) return std::nullopt;
    return events_[*at].get<Ev::ClipUpdated>()->clip;
  }
  std::string add_mute(const ClipId& clip, const std::string& track, const pl::MediaRange& range) {
    const auto result =
        request(next_id(), fmt::format(R"({{"type":"addMuteRange","target":{{"type":"clip","clipId":"{}"}},)"
                                       R"("trackId":"{}","range":{{"start":{},"end":{}}}}})",
                                       clip.to_string(), track, range.start.value, range.end.value));
    if (const auto* err = result.get<api::ResponseResult::Err>()) return "refused: " + err->error.message;
    const auto* mute = result.get<api::ResponseResult::Ok>()->body.get<api::bodies::MuteRange>();
    return mute ? mute->mute.id.to_string() : "no range";
  }
  std::string location(const VolumeId& volume) {
    return fmt::format(R"({{"type":"device","deviceId":"{}","volumeId":"{}"}})",
                       db("SELECT value FROM meta WHERE key = 'device_id'"), volume.to_string());
  }
  // A move of the clip between volumes, to its end: "done" or the state.
  std::string transfer(std::string_view kind, const ClipId& clip, const VolumeId& from, const VolumeId& to) {
    const auto mark = events_.size();
    const auto id = ovist_protocol::TransferId::generate();
    const auto result = request(next_id(), fmt::format(R"({{"type":"{}","clipId":"{}","from":{},"to":{},"transferId":"{}"}})",
                                                       kind, clip.to_string(), location(from), location(to),
                                                       id.to_string()));
    if (const auto* err = result.get<api::ResponseResult::Err>()) return "refused: " + err->error.message;
    const auto at = until(
        [&](const st::DaemonEvent& e) {
          const auto* t = e.get<Ev::TransferUpdated>();
          return t && t->transfer.id == id && !t->transfer.state.live();
        },
        mark);
    if (!at) return "no end";
    const auto& state = events_[*at].get<Ev::TransferUpdated>()->transfer.state;
    return state.is<pl::TransferDone>() ? "done" : ovist_protocol::json::to_json(state);
  }

  CloudStandIn cloud_;
};

// Before, the clip's export, its sequence piece and a mute range on it were refused with
// "session … does not exist", and so was a copy cut from it.
TEST_P(ClipAloneProgram, EverythingAClipDoesWorksOnceItsSessionHasGone) {
  const auto how = GetParam().how;
  launch();
  expect_ok(next_id(), R"({"type":"startSession"})");
  const auto live = until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->state.template is<pl::LiveSession>();
  });
  ASSERT_TRUE(live);
  const pl::Session session = *session_of(events_[*live]);
  std::string mic;
  for (const auto& t : session.tracks)
    if (const auto* a = t.kind.get<pl::AudioTrack>(); a && mic.empty()) mic = a->track_id.value;
  ASSERT_FALSE(mic.empty());
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* s = segment_of(e);
    return s && s->session_id == session.id && s->seq.value >= 3;
  }));
  const auto mark = events_.size();
  const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":4})");
  ASSERT_NE(saved.get<api::bodies::Clip>(), nullptr);
  const auto made = ready(saved.get<api::bodies::Clip>()->clip.id, mark);
  ASSERT_TRUE(made && made->state.is<pl::ClipReady>());
  const pl::Clip clip = *made;
  const auto cid = clip.id.to_string();
  expect_ok(next_id(), R"({"type":"stopSession"})");
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* s = session_of(e);
    return s && s->id == session.id && s->state.template is<pl::EndedSession>();
  }, *live));

  ASSERT_TRUE(let_the_session_go(how, session)) << process_->out();
  ASSERT_EQ(db("SELECT count(*) FROM clips WHERE id = '" + cid + "'"), "1");

  // A client learns the clip's tracks from the clip itself: its session's, as it recorded them.
  EXPECT_EQ(clip.tracks, session.tracks);
  const auto page = body(next_id(), R"({"type":"listClips","filter":{"includeDeleted":false}})");
  ASSERT_NE(page.get<api::bodies::Clips>(), nullptr);
  const auto& clips = page.get<api::bodies::Clips>()->clips;
  const auto listed_clip = std::find_if(clips.begin(), clips.end(), [&](const pl::Clip& c) { return c.id == clip.id; });
  ASSERT_NE(listed_clip, clips.end());
  EXPECT_EQ(listed_clip->tracks, session.tracks);

  // Mute edits against the clip's own tracks; the export takes the range, then it goes.
  const pl::MediaRange first_second{clip.range.start, ovist_protocol::MediaTime{clip.range.start.value + 1'000'000}};
  EXPECT_EQ(add_mute(clip.id, "not-a-track", first_second), "refused: the recording has no audio track not-a-track");
  const auto mute = add_mute(clip.id, mic, first_second);
  ASSERT_FALSE(mute.starts_with("refused")) << mute;
  const auto listed = body(next_id(), R"({"type":"listMuteRanges","target":{"type":"clip","clipId":")" + cid + R"("}})");
  ASSERT_NE(listed.get<api::bodies::MuteRanges>(), nullptr);
  EXPECT_EQ(listed.get<api::bodies::MuteRanges>()->ranges.size(), 1u);

  const jobs::ExportPreset preset(jobs::ExportPresetKinds::FullQuality{});
  EXPECT_EQ(run_job(jobs::JobSpec(jobs::JobSpecKinds::Export{clip.id, preset, {}, std::nullopt})), "done");
  EXPECT_EQ(run_job(jobs::JobSpec(jobs::JobSpecKinds::ExportSequence{
                {jobs::ExportPiece(jobs::ExportPieceKinds::Clip{clip.id, std::nullopt, std::nullopt})}, preset})),
            "done");
  EXPECT_EQ(run_job(jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{clip.id, ovist_protocol::MediaTime{0}})), "done");
  EXPECT_EQ(run_job(jobs::JobSpec(jobs::JobSpecKinds::PickThumbnail{clip.id, jobs::ThumbnailPick{}})), "done");

  // A copy cut from the clip's file has the clip's tracks and its share of the clip's mute ranges.
  const auto before_cut = events_.size();
  const auto cut = request(next_id(), fmt::format(R"({{"type":"cutClip","clipId":"{}","range":{{"start":{},"end":{}}}}})",
                                                  cid, clip.range.start.value + 500'000, clip.range.end.value));
  const auto* cut_err = cut.get<api::ResponseResult::Err>();
  ASSERT_EQ(cut_err, nullptr) << cut_err->error.message;
  const auto& made_copy = cut.get<api::ResponseResult::Ok>()->body.get<api::bodies::Clip>()->clip;
  EXPECT_EQ(made_copy.tracks, session.tracks);
  const auto copy_id = made_copy.id;
  const auto copy = ready(copy_id, before_cut);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->tracks, session.tracks);
  EXPECT_TRUE(copy->state.is<pl::ClipReady>()) << ovist_protocol::json::to_json(copy->state);
  const auto copied =
      body(next_id(), R"({"type":"listMuteRanges","target":{"type":"clip","clipId":")" + copy_id.to_string() + R"("}})");
  ASSERT_NE(copied.get<api::bodies::MuteRanges>(), nullptr);
  const auto& shared = copied.get<api::bodies::MuteRanges>()->ranges;
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].track_id.value, mic);
  EXPECT_EQ(shared[0].range, (pl::MediaRange{ovist_protocol::MediaTime{clip.range.start.value + 500'000}, first_second.end}));
  EXPECT_FALSE(add_mute(copy_id, mic, first_second).starts_with("refused"));
  expect_ok(next_id(), R"({"type":"removeMuteRange","muteRangeId":")" + mute + R"("})");

  // Its file and derivatives are served.
  const auto [status, file] = http_get(port_, "/v1/clips/" + cid + "/file", token_);
  EXPECT_EQ(status, 200u);
  ASSERT_TRUE(clip.size);
  EXPECT_EQ(file.size(), clip.size->value);
  std::size_t served = 0;
  const auto derivatives = library() / "derivatives" / "clips" / cid;
  std::error_code ec;
  for (const auto& kind : fs::directory_iterator(derivatives, ec)) {
    if (!kind.is_directory()) continue;
    for (const auto& made_file : fs::directory_iterator(kind.path())) {
      const auto target = fmt::format("/v1/clips/{}/{}/{}", cid, kind.path().filename().string(),
                                      made_file.path().filename().string());
      EXPECT_EQ(http_get(port_, target, token_).first, 200u) << target;
      ++served;
    }
  }
  EXPECT_GT(served, 0u) << derivatives;

  // Starred, it goes up to the cloud.
  change_pc_settings([](ps::PcSettings& pc) { pc.sync_clip_list = true; });
  auto account = body(next_id(), R"({"type":"getAccountSettings"})").get<api::bodies::AccountSettings>()->settings;
  account.storage.upload_starred = true;
  expect_ok(next_id(), R"({"type":"updateAccountSettings","settings":)" + ovist_protocol::json::to_json(account) + "}");
  const auto before_star = events_.size();
  expect_ok(next_id(), R"({"type":"updateClip","clipId":")" + cid + R"(","patch":{"starred":true}})");
  // The upload waits up to two minutes for the clip's derivatives still being made.
  const auto uploaded = [&](const st::DaemonEvent& e) {
    const auto* u = e.get<Ev::ClipUpdated>();
    if (!u || u->clip.id != clip.id) return false;
    for (const auto& p : u->clip.placements)
      if (p.location.is<pl::CloudLocation>() && p.state == pl::PlacementState::present) return true;
    return false;
  };
  bool up = false;
  for (int wait = 0; wait < 5 && !up; ++wait) up = until(uploaded, before_star).has_value();
  EXPECT_TRUE(up) << process_->out();

  // Moved to a second volume and back (this PC keeps one copy of a clip).
  const auto volumes = body(next_id(), R"({"type":"listVolumes"})");
  ASSERT_EQ(volumes.get<api::bodies::Volumes>()->volumes.size(), 1u);
  const auto a = volumes.get<api::bodies::Volumes>()->volumes[0].id;
  const auto b = VolumeId::generate();
  fs::create_directories(tmp_.path() / "second");
  const auto before_volume = events_.size();
  change_pc_settings([&](ps::PcSettings& pc) {
    pl::StorageVolume v;
    v.id = b;
    v.path = (tmp_.path() / "second").string();
    v.label = "Second";
    v.role = pl::VolumeRole::overflow;
    pc.disk.volumes->push_back(v);
  });
  ASSERT_TRUE(until([&](const st::DaemonEvent& e) {
    const auto* v = e.get<Ev::VolumesChanged>();
    if (!v) return false;
    for (const auto& s : v->volumes)
      if (s.id == b && s.connected) return true;
    return false;
  }, before_volume));
  EXPECT_EQ(transfer("movePlacement", clip.id, a, b), "done");
  // The derivative folder left behind is removed on its own once the move has ended.
  EXPECT_TRUE(ovist_runtime::testing::wait_until([&] { return !fs::exists(derivatives); }, std::chrono::milliseconds(5)));
  EXPECT_EQ(transfer("movePlacement", clip.id, b, a), "done");
  EXPECT_EQ(db("SELECT count(*) FROM clip_placements WHERE clip_id = '" + cid + "' AND state = 'present'"), "2");
}

INSTANTIATE_TEST_SUITE_P(Ways, ClipAloneProgram,
                         ::testing::Values(GoneCase{"PurgedFromTheTrash", Gone::purged},
                                           GoneCase{"Expired", Gone::expired},
                                           GoneCase{"OverItsVolumesCap", Gone::capped},
                                           GoneCase{"RemovedByTheAccount", Gone::account},
                                           GoneCase{"FoundAndLeftTheTrash", Gone::found}),
                         [](const ::testing::TestParamInfo<GoneCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ovist_recorder::testing
