// What an export reports done is a file the user can open, through the running program: `ovist-
// recorder run` records the test's private desktop (Xvfb and PulseAudio, the CPU encoder, a
// keyframe every 2 s), saves a replay, and exports it with every preset over the ranges a person
// picks: inside one group of pictures, across keyframes, at the clip's start and end, one frame,
// several ranges; then a sequence and a re-cut, and the re-cut clip's thumbnails and filmstrips.
// Each output is judged by ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gst_footage.h"
#include "protocol/jobs/derivative_kind.h"
#include "protocol/jobs/derivative_owner.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/jobs/placement.h"
#include "protocol/json.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

namespace jobs = ovist_protocol::jobs;
using ovist_protocol::MediaTime;

// What ffprobe makes of a file: its streams (frames counted by decoding) and its length.
struct Judged {
  bool readable = false;
  long long video_frames = -1;
  bool audio = false;
  double seconds = 0;
  std::string text;
};

Judged judge(const fs::path& file) {
  Judged j;
  j.text = run("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames:format=duration "
               "-of default=nw=1 '" + file.string() + "' 2>&1");
  std::string type;
  for (std::size_t at = 0; at < j.text.size();) {
    const auto end = std::min(j.text.find('\n', at), j.text.size());
    const std::string line = j.text.substr(at, end - at);
    at = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_type") {
      type = value;
      if (type == "audio") j.audio = true;
    } else if (key == "nb_read_frames" && type == "video") {
      j.video_frames = std::atoll(value.c_str());
    } else if (key == "duration") {
      j.seconds = std::atof(value.c_str());
      j.readable = true;
    }
  }
  return j;
}

// The presentation times of the video's keyframes, in seconds.
std::vector<double> keyframe_times(const fs::path& file) {
  const auto text = run("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 '" +
                        file.string() + "'");
  std::vector<double> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const auto comma = line.find(',');
    if (comma != std::string::npos && line.find('K', comma) != std::string::npos)
      out.push_back(std::atof(line.substr(0, comma).c_str()));
  }
  return out;
}

class ExportsProgram : public RecordingProgram {
 protected:
  // The recorder on the test's desktop, watching for no game.
  void launch_on_desktop() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    std::vector<std::string> env{std::string("DISPLAY=") + std::getenv("DISPLAY"), "XDG_SESSION_TYPE=x11"};
    for (const char* name : {"XAUTHORITY", "PULSE_SERVER", "GST_REGISTRY_1_0"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    const auto no_packs = tmp_.path() / "no-packs";
    fs::create_directories(no_packs);
    launch_capturing(env, {"--packs-dir", no_packs.string()});
  }

  // A session recorded long enough for a replay of `seconds`, the replay saved and ready.
  pl::Clip record_replay(int seconds) {
    expect_ok(next_id(), R"({"type":"startSession"})");
    const auto first = until([](const auto& e) { return segment_of(e) != nullptr; });
    EXPECT_TRUE(first) << process_->err();
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds + 3)) {
      if (!until([](const auto& e) { return segment_of(e) != nullptr; }, events_.size())) break;
    }
    const auto saved = body(next_id(), fmt::format(R"({{"type":"saveReplay","seconds":{}}})", seconds));
    const auto* made = saved.get<api::bodies::Clip>();
    if (!made) {
      ADD_FAILURE() << saved.serialize();
      return {};
    }
    const auto id = made->clip.id;
    const auto ready = until([&](const auto& e) {
      const auto* c = e.template get<Ev::ClipUpdated>();
      return c && c->clip.id == id && !c->clip.state.template is<pl::ClipPending>();
    });
    EXPECT_TRUE(ready);
    if (!ready) return made->clip;
    const auto clip = events_[*ready].get<Ev::ClipUpdated>()->clip;
    EXPECT_TRUE(clip.state.is<pl::ClipReady>()) << ovist_protocol::json::to_json(clip);
    return clip;
  }

  struct Ended {
    std::optional<fs::path> output;
    std::string error;  // of a failed job
  };
  // Creates the job and waits for its end.
  Ended run_job(const jobs::JobSpec& spec) {
    const auto created = body(next_id(), R"({"type":"createJob","spec":)" + ovist_protocol::json::to_json(spec) +
                                             R"(,"placement":{"type":"local"}})");
    const auto* job = created.get<api::bodies::Job>();
    if (!job) {
      ADD_FAILURE() << created.serialize();
      return {};
    }
    const auto id = job->job.id;
    const auto ended = until([&](const auto& e) {
      const auto* j = e.template get<Ev::JobUpdated>();
      return j && j->job.id == id &&
             (j->job.state.template is<jobs::JobStateKinds::Done>() || j->job.state.template is<jobs::JobStateKinds::Failed>());
    });
    if (!ended) {
      ADD_FAILURE() << "the job did not end";
      return {};
    }
    const auto& state = events_[*ended].get<Ev::JobUpdated>()->job.state;
    if (const auto* failed = state.get<jobs::JobStateKinds::Failed>()) return Ended{std::nullopt, failed->error};
    const auto* done = state.get<jobs::JobStateKinds::Done>();
    return Ended{done->output ? std::optional<fs::path>(*done->output) : std::nullopt, {}};
  }
};

pl::MediaRange span(std::int64_t start, std::int64_t end) { return pl::MediaRange{MediaTime{start}, MediaTime{end}}; }

TEST_F(ExportsProgram, EveryPresetOverEveryRangeShapeIsDoneWithAFileThatPlays) {
  ASSERT_NO_FATAL_FAILURE(launch_on_desktop());
  const pl::Clip clip = record_replay(10);
  ASSERT_TRUE(clip.state.is<pl::ClipReady>());
  const std::int64_t length = clip.range.end.value - clip.range.start.value;
  ASSERT_GT(length, 8'000'000) << "the replay is too short for the ranges";
  std::optional<fs::path> clip_path;
  for (const auto& entry : fs::directory_iterator(library() / "clips"))
    if (entry.path().extension() == ".mp4") clip_path = entry.path();
  ASSERT_TRUE(clip_path) << "no clip file";
  const auto clip_file = judge(*clip_path);
  ASSERT_TRUE(clip_file.audio) << "the desktop's sound is not recorded: " << clip_file.text;
  // The capture's keyframes are 2 s apart, from the clip's start: 5.0-6.0 s lies in one group.
  const auto keys = keyframe_times(*clip_path);
  ASSERT_FALSE(keys.empty());
  EXPECT_NE(std::find_if(keys.begin(), keys.end(), [](double t) { return std::abs(t - 4.0) < 0.02; }), keys.end());
  EXPECT_EQ(std::find_if(keys.begin(), keys.end(), [](double t) { return t > 4.02 && t < 6.0; }), keys.end())
      << run("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 '" +
             clip_path->string() + "'");

  struct Preset {
    std::string name;
    jobs::ExportPreset preset;
    bool gif = false;
  };
  const std::vector<Preset> presets{
      {"h264", jobs::ExportPresetKinds::FullQuality{ovist_protocol::settings::VideoCodec::h264}},
      {"hevc", jobs::ExportPresetKinds::FullQuality{ovist_protocol::settings::VideoCodec::hevc}},
      {"vertical", jobs::ExportPresetKinds::Vertical{}},
      {"discord", jobs::ExportPresetKinds::Discord{8}},
      {"gif", jobs::ExportPresetKinds::Gif{10, 320}, true},
  };
  const std::int64_t frame = 1'000'000 / 30 + 1;
  struct Ranges {
    std::string name;
    std::vector<pl::MediaRange> ranges;
  };
  const std::vector<Ranges> shapes{
      {"inside one group of pictures", {span(5'000'000, 6'000'000)}},
      {"across keyframes", {span(3'500'000, 6'500'000)}},
      {"the clip's start", {span(0, 1'000'000)}},
      {"the clip's end", {span(length - 1'000'000, length)}},
      {"one frame", {span(5'000'000, 5'000'000 + frame)}},
      {"several", {span(1'000'000, 2'000'000), span(5'000'000, 6'000'000), span(7'100'000, 7'600'000)}},
  };
  for (const auto& p : presets) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(p.name + ", " + shape.name);
      const auto ended = run_job(jobs::JobSpec(jobs::JobSpecKinds::Export{clip.id, p.preset, shape.ranges, std::nullopt}));
      ASSERT_TRUE(ended.output) << ended.error;
      double planned = 0;
      for (const auto& r : shape.ranges) planned += static_cast<double>(r.end.value - r.start.value) / 1e6;
      const auto j = judge(*ended.output);
      ASSERT_TRUE(j.readable) << j.text;
      EXPECT_GE(j.video_frames, 1) << j.text;
      EXPECT_EQ(j.audio, !p.gif) << j.text;
      // A GIF shows whole frames at its own rate (10 a second).
      EXPECT_NEAR(j.seconds, planned, p.gif ? 0.11 : 0.05) << j.text;
    }
  }

  // A sequence of a piece of the clip and a piece of its session, each inside one group of
  // pictures, re-encoded and as a GIF.
  const std::int64_t at = clip.range.start.value;
  for (const auto& p : {presets[1], presets[4]}) {
    SCOPED_TRACE("sequence, " + p.name);
    jobs::JobSpecKinds::ExportSequence spec{
        {jobs::ExportPiece(jobs::ExportPieceKinds::Clip{clip.id, span(5'000'000, 6'000'000), std::nullopt}),
         jobs::ExportPiece(jobs::ExportPieceKinds::Session{clip.session_id, span(at + 3'000'000, at + 3'500'000),
                                                           std::nullopt})},
        p.preset};
    const auto ended = run_job(jobs::JobSpec(spec));
    ASSERT_TRUE(ended.output) << ended.error;
    const auto j = judge(*ended.output);
    ASSERT_TRUE(j.readable) << j.text;
    EXPECT_GE(j.video_frames, 1) << j.text;
    EXPECT_NEAR(j.seconds, 1.5, p.gif ? 0.11 : 0.05) << j.text;
  }

  // The clip re-cut exactly to one second inside one group of pictures.
  const auto recut = run_job(jobs::JobSpec(jobs::JobSpecKinds::Cut{
      clip.session_id, span(at + 5'000'000, at + 6'000'000), jobs::CutPrecision::exact, clip.id}));
  ASSERT_TRUE(recut.error.empty()) << recut.error;
  const std::size_t after_recut = events_.size();
  std::optional<fs::path> recut_path;
  for (const auto& entry : fs::directory_iterator(library() / "clips"))
    if (entry.path().extension() == ".mp4" &&
        (!recut_path || fs::last_write_time(entry.path()) > fs::last_write_time(*recut_path)))
      recut_path = entry.path();
  ASSERT_TRUE(recut_path);
  const auto j = judge(*recut_path);
  ASSERT_TRUE(j.readable) << j.text;
  EXPECT_GE(j.video_frames, 29) << j.text;
  EXPECT_TRUE(j.audio) << j.text;
  EXPECT_NEAR(j.seconds, 1.0, 0.05) << j.text;

  // The re-cut clip exported whole: its file skips the lead-in from its keyframe.
  for (const auto& p : {presets[1], presets[4]}) {
    SCOPED_TRACE("the re-cut clip, " + p.name);
    const auto ended = run_job(jobs::JobSpec(jobs::JobSpecKinds::Export{clip.id, p.preset, {}, std::nullopt}));
    ASSERT_TRUE(ended.output) << ended.error;
    const auto whole = judge(*ended.output);
    ASSERT_TRUE(whole.readable) << whole.text;
    EXPECT_GE(whole.video_frames, p.gif ? 10 : 29) << whole.text;
    EXPECT_NEAR(whole.seconds, 1.0, p.gif ? 0.11 : 0.05) << whole.text;
  }

  // What is made of the re-cut clip: thumbnails at its start and within and the frame picked for
  // it, asked for, and the filmstrip and storyboard its cut started. Each decodes a file whose
  // first group of pictures is half hidden by its edit list.
  const std::vector<std::pair<std::string, jobs::JobSpec>> pictures{
      {"thumbnail at the start", jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{clip.id, MediaTime{0}})},
      {"thumbnail within", jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{clip.id, MediaTime{600'000}})},
      {"picked thumbnail", jobs::JobSpec(jobs::JobSpecKinds::PickThumbnail{clip.id, {}})},
  };
  for (const auto& [name, spec] : pictures) {
    SCOPED_TRACE("the re-cut clip's " + name);
    const auto ended = run_job(spec);
    EXPECT_TRUE(ended.error.empty()) << ended.error;
    if (!ended.output) continue;
    const auto size = run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + ended.output->string() +
                          "' 2>&1");
    const auto comma = size.find(',');
    ASSERT_NE(comma, std::string::npos) << size;
    EXPECT_GT(std::atoi(size.c_str()), 0) << size;
    EXPECT_GT(std::atoi(size.c_str() + comma + 1), 0) << size;
  }
  const jobs::DerivativeOwner owner{jobs::DerivativeOwner::Clip{clip.id}};
  for (const auto& [name, kind] : {std::pair{"filmstrip", jobs::DerivativeKind::filmstrip},
                                   std::pair{"storyboard", jobs::DerivativeKind::storyboard}}) {
    SCOPED_TRACE(std::string("the re-cut clip's ") + name);
    EXPECT_TRUE(until(
        [&](const auto& e) {
          const auto* d = e.template get<Ev::DerivativesUpdated>();
          return d && d->owner == owner && d->kind == kind;
        },
        after_recut));
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
