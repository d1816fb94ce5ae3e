// A clip whose cut finished before the power went, its ready row lost, through the running
// program: the next start takes it back as ready from the cut's output and, before it answers
// anyone, gives it what a finished cut's end gives a clip: its thumbnail asked for, its
// derivatives made, and its upload queued as the settings say. A clip saved and cut in the same
// run is the measure of what a finished cut gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cloud_stand_in/cloud_stand_in.h"
#include "protocol/json.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

struct TakenBackCase {
  const char* name;
  // Clips go up once their cut has finished (sessions streamed to the signed-in cloud).
  bool upload_clips;
};

class TakenBackClipProgram : public RecordingProgram, public ::testing::WithParamInterface<TakenBackCase> {
 protected:
  // Signed in to the stand-in cloud, the clip list synced, clips sent up after their cut when
  // `upload`.
  void sign_in(bool upload) {
    expect_ok(next_id(), R"({"type":"linkCloud","url":")" + cloud_.url() + R"(","code":")" + cloud_.pairing_code() +
                             R"(","name":"Rig"})");
    pc_settings(upload);
  }
  void pc_settings(bool upload) {
    auto pc = body(next_id(), R"({"type":"getPcSettings"})").get<api::bodies::PcSettings>()->settings;
    pc.sync_clip_list = true;
    pc.cloud.stream_sessions = upload;
    expect_ok(next_id(), R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(pc) + "}");
  }
  // A replay saved from the session recording, once its cut has finished; its id.
  std::string saved_replay() {
    const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":5})");
    const auto* made = saved.get<api::bodies::Clip>();
    EXPECT_NE(made, nullptr);
    if (!made) return {};
    EXPECT_TRUE(until([&](const st::DaemonEvent& e) {
      const auto* c = e.get<Ev::ClipUpdated>();
      return c && c->clip.id == made->clip.id && c->clip.state.is<pl::ClipReady>();
    }));
    return made->clip.id.to_string();
  }
  void record_a_while() {
    expect_ok(next_id(), R"({"type":"startSession"})");
    const auto from = events_.size();
    ASSERT_TRUE(until(
        [](const st::DaemonEvent& e) {
          const auto* s = segment_of(e);
          return s && s->seq.value >= 3;
        },
        from));
  }

  // What a clip was given after its cut: the kinds of its other jobs, the files of its
  // derivatives, and whether its upload is queued or done.
  struct FollowUp {
    std::vector<std::string> jobs;
    std::vector<std::string> derivatives;
    bool upload = false;
    bool operator==(const FollowUp&) const = default;
  };
  FollowUp follow_up_of(const std::string& id) {
    FollowUp f;
    RawDb sql(data() / "library.sqlite3");
    const auto kinds = sql.rows("SELECT json_extract(spec, '$.type') FROM jobs WHERE json_extract(spec, '$.type') <> 'cut' AND "
                                "json_extract(spec, '$.clipId') = '" + id + "' ORDER BY 1");
    for (std::size_t at = 0; at < kinds.size();) {
      const auto lf = std::min(kinds.find('\n', at), kinds.size());
      f.jobs.push_back(kinds.substr(at, lf - at));
      at = lf + 1;
    }
    std::error_code ec;
    for (fs::directory_iterator it(derivatives_of(id), ec), end; !ec && it != end; it.increment(ec))
      f.derivatives.push_back(it->path().filename().string());
    std::sort(f.derivatives.begin(), f.derivatives.end());
    f.upload = sql.one("SELECT (EXISTS (SELECT 1 FROM upload_clips WHERE clip_id = '" + id +
                       "') OR EXISTS (SELECT 1 FROM clip_placements WHERE clip_id = '" + id +
                       "' AND location = 'cloud'))") == std::optional<std::string>("1");
    return f;
  }
  fs::path derivatives_of(const std::string& id) const { return library() / "derivatives" / "clips" / id; }
  static std::string text(const FollowUp& f) {
    auto join = [](const std::vector<std::string>& v) {
      std::string s;
      for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
      return s;
    };
    return "jobs [" + join(f.jobs) + "], derivatives [" + join(f.derivatives) + "], upload " + (f.upload ? "yes" : "no");
  }

  CloudStandIn cloud_;
};

TEST_P(TakenBackClipProgram, TheNextStartTakesTheClipBackAndFollowsItUpAsAFinishedCut) {
  const auto& c = GetParam();
  launch();
  // Nothing goes up in the first run: what the clip has in the cloud is what the second gives it.
  sign_in(false);
  record_a_while();
  const auto id = saved_replay();
  ASSERT_FALSE(id.empty());
  expect_ok(next_id(), R"({"type":"stopSession"})");
  pc_settings(c.upload_clips);
  stop();

  // As a cut leaves it whose output took its final name before the power went, and whose row
  // never reached the disk: the clip pending without a file, its cut queued, nothing after it.
  {
    RawDb sql(data() / "library.sqlite3");
    const auto file = sql.one("SELECT file FROM clips WHERE id = '" + id + "'");
    ASSERT_TRUE(file && fs::exists(*file)) << "the cut's output";
    // The simulated cut names its output ".sim"; a real one's final name is an MP4's.
    const fs::path simulated(*file);
    fs::rename(simulated, fs::path(simulated).replace_extension("mp4"));
    const auto of_clip = "json_extract(spec, '$.clipId') = '" + id + "'";
    ASSERT_EQ(sql.exec("UPDATE clips SET state = '{\"type\":\"pending\"}', file = NULL, thumbnail = NULL WHERE id = '" + id + "'"), "");
    ASSERT_EQ(sql.exec("UPDATE jobs SET state = '{\"type\":\"queued\"}' WHERE json_extract(spec, '$.type') = 'cut' AND " + of_clip), "");
    ASSERT_EQ(sql.exec("DELETE FROM jobs WHERE json_extract(spec, '$.type') <> 'cut' AND " + of_clip), "");
    ASSERT_EQ(sql.one("SELECT COUNT(*) FROM upload_clips WHERE clip_id = '" + id + "'"), "0");
    ASSERT_EQ(sql.one("SELECT COUNT(*) FROM clip_placements WHERE clip_id = '" + id + "' AND location = 'cloud'"), "0");
  }
  fs::remove_all(derivatives_of(id));

  launch();
  // The start's first answer comes once its recovery and what follows it are over.
  expect_ok(next_id(), R"({"type":"getStatus"})");
  {
    RawDb sql(data() / "library.sqlite3");
    EXPECT_EQ(sql.one("SELECT json_extract(state, '$.type') FROM clips WHERE id = '" + id + "'"), "ready");
  }
  // A clip cut in this run, as the measure.
  record_a_while();
  const auto measure = saved_replay();
  ASSERT_FALSE(measure.empty());
  expect_ok(next_id(), R"({"type":"stopSession"})");
  // Once the measure's follow-up has settled (its derivatives made, its upload gone up when it
  // goes), the taken-back clip has been given the same.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  FollowUp finished, taken_back;
  for (;;) {
    finished = follow_up_of(measure);
    taken_back = follow_up_of(id);
    const bool settled = !finished.derivatives.empty() && finished.upload == c.upload_clips;
    if ((settled && taken_back == finished) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(finished.jobs.empty()) << "a finished cut's clip has its thumbnail asked for";
  EXPECT_FALSE(finished.derivatives.empty()) << "a finished cut's clip has its derivatives";
  EXPECT_EQ(finished.upload, c.upload_clips) << "a finished cut's clip goes up as the settings say";
  EXPECT_EQ(text(taken_back), text(finished)) << "the clip taken back gets what a finished cut gets";
  stop();
}

INSTANTIATE_TEST_SUITE_P(Uploads, TakenBackClipProgram,
                         ::testing::Values(TakenBackCase{"ClipsUploaded", true}, TakenBackCase{"ClipsNotUploaded", false}),
                         [](const ::testing::TestParamInfo<TakenBackCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ovist_recorder::testing
