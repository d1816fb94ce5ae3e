// Audio test recordings on the test desktop, judged by ffprobe: a single track and a mix into
// AAC MP4 files, cancelling, no encoded audio, a failing device, and what is left on disk.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include "capture/preview/audio_test.h"
#include "engine/transcode/pipeline.h"
#include "runtime/log.h"
#include "support/desktop.h"

namespace ovist_capture::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_command;

// The id and name are fixed, so a request with several tracks built here carries equal ids, as in
// the mix test.
audio::CaptureAudioTrack track(audio::CaptureAudioSource source) {
  audio::CaptureAudioTrack t;
  t.source = std::move(source);
  t.id = "t";
  t.name = "Track";
  return t;
}

audio::CaptureAudioTrack output_track() { return track({audio::CaptureAudioSource::Output{}}); }

// codec, rate and channels hold the values of the last stream read, so they describe the file
// fully only once streams is known to be 1.
struct Probe {
  std::string codec;
  std::string rate;
  std::string channels;
  double duration = 0;
  int streams = 0;
};

// One line per stream: codec,sample rate,channels; then the format duration.
Probe ffprobe(const fs::path& file) {
  const auto streams = run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                    "-of", "csv=p=0", file.string()});
  const auto format = run_command({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                   file.string()});
  Probe p;
  std::string line;
  std::istringstream in(streams.out);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ++p.streams;
    const auto a = line.find(',');
    const auto b = line.find(',', a + 1);
    // For "aac,48000,2" a is 3 and b is 9, which gives "aac", the five characters from 4 ("48000")
    // and the rest from 10 ("2").
    p.codec = line.substr(0, a);
    p.rate = line.substr(a + 1, b - a - 1);
    p.channels = line.substr(b + 1);
  }
  // atof turns empty output into 0, so a file ffprobe cannot read shows up as a failed duration
  // check instead of an exception.
  p.duration = std::atof(format.out.c_str());
  return p;
}

class AudioTestRecording : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(testing::on_test_desktop());
    ASSERT_TRUE(ovist_engine::transcode::init().has_value());
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string of
    // its own.
    std::string pattern = (fs::temp_directory_path() / "halvane-audio-test-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  // gtest builds a new fixture for each test, so a flag set by the cancelling test is not seen by
  // the others.
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(AudioTestRecording, OneTrackOfFiveSecondsGivesAFiveSecondAacFile) {
  testing::TonePlayer tone(440, 30s);
  AudioTestRequest request{{output_track()}, dir_ / "tests" / "one.m4a", 5s, {}};
  // Atomic, so that the readings hold whichever thread on_level is called from.
  std::atomic<int> levels{0};
  std::atomic<float> loudest{-90};
  request.on_level = [&](std::uint64_t t, float peak, float) {
    EXPECT_EQ(t, 0U);
    ++levels;
    if (peak > loudest) loudest = peak;
  };
  auto outcome = record_audio_test(request, cancel_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  ASSERT_TRUE(std::holds_alternative<AudioTestFinished>(*outcome));
  const auto duration = std::get<AudioTestFinished>(*outcome).duration;
  EXPECT_GT(duration, 4500ms);
  EXPECT_LT(duration, 5500ms);
  // More than 50 calls in five seconds means upwards of ten readings a second.
  EXPECT_GT(levels.load(), 50);
  // loudest starts at -90, so this fails both when no level arrives and when only silence was
  // captured.
  EXPECT_GT(loudest.load(), -40.0F);

  ASSERT_TRUE(fs::exists(request.path));  // its folder was created
  const auto p = ffprobe(request.path);
  EXPECT_EQ(p.streams, 1);
  EXPECT_EQ(p.codec, "aac");
  EXPECT_EQ(p.rate, "48000");
  EXPECT_EQ(p.channels, "2");
  EXPECT_NEAR(p.duration, 5.0, 0.5);
  // With -v error ffmpeg prints nothing but errors, so empty stderr after decoding the whole file
  // to the null muxer means no decoding error was reported.
  EXPECT_EQ(run_command({"ffmpeg", "-v", "error", "-i", request.path.string(), "-f", "null", "-"}).err, "");
}

TEST_F(AudioTestRecording, SeveralTracksAreMixedIntoOneStereoTrack) {
  testing::TonePlayer tone(1000, 30s);
  // Two tracks take the default output and one names a monitor; the result must still be one
  // stereo stream, not three streams.
  AudioTestRequest request{{output_track(), output_track(), track({audio::CaptureAudioSource::Output{"halvane_out.monitor"}})},
                           dir_ / "mix.m4a", 1s, {}};
  auto outcome = record_audio_test(request, cancel_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  ASSERT_TRUE(std::holds_alternative<AudioTestFinished>(*outcome));
  const auto p = ffprobe(request.path);
  EXPECT_EQ(p.streams, 1);
  EXPECT_EQ(p.codec, "aac");
  EXPECT_EQ(p.channels, "2");
  EXPECT_NEAR(p.duration, 1.0, 0.4);
}

TEST_F(AudioTestRecording, CancellingRemovesTheFile) {
  // The 30 s length is far beyond the 10 s bound below, so only the flag can end this recording in
  // time.
  AudioTestRequest request{{output_track()}, dir_ / "cancel.m4a", 30s, {}};
  std::thread canceller([this, path = request.path] {
    // Waits up to 500 x 10 ms = 5 s for the file to appear, then half a second more, so that the
    // cancel hits a recording under way with a file to remove.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);
    cancel_->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  auto outcome = record_audio_test(request, cancel_);
  // Joined before the first ASSERT, because an early return with a joinable std::thread would
  // terminate the whole test program.
  canceller.join();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_TRUE(std::holds_alternative<AudioTestStopped>(*outcome));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(fs::exists(request.path));
}

// Drops every buffer before the AAC encoder, so nothing is ever encoded.
void starve_encoder(GstElement* pipeline) {
  // Passed to record_audio_test as its pipeline hook. The walk is recursive, so the encoder is
  // found even inside a nested bin.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f != nullptr && std::string_view(GST_OBJECT_NAME(f)) == "avenc_aac") {
      GstPad* pad = gst_element_get_static_pad(e, "sink");
      // The mask covers buffers only, so caps, segment and end-of-stream events still reach the
      // encoder.
      gst_pad_add_probe(
          pad, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; },
          nullptr, nullptr);
      gst_object_unref(pad);
    }
    // Drops the element reference the iterator stored and keeps the GValue ready for the next
    // step; e must not be used after this.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

TEST_F(AudioTestRecording, NoEncodedAudioWithinFiveSecondsFailsAndLeavesNoFile) {
  AudioTestRequest request{{output_track()}, dir_ / "starved.m4a", 1s, {}};
  auto outcome = record_audio_test(request, cancel_, starve_encoder);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(), "building the capture pipeline: no audio was encoded within 5s");
  EXPECT_FALSE(fs::exists(request.path));
}

// Holds end of stream back at the muxer's output, so the file is never finalised.
void hold_end_of_stream(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f != nullptr && std::string_view(GST_OBJECT_NAME(f)) == "mp4mux") {
      GstPad* pad = gst_element_get_static_pad(e, "src");
      // Buffers are outside the mask and other events pass, so data still flows to the sink.
      // Without the end-of-stream event that sink never reports its end, and the pipeline cannot
      // post its end-of-stream message.
      gst_pad_add_probe(
          pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
          [](GstPad*, GstPadProbeInfo* info, gpointer) {
            return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP
                                                                                    : GST_PAD_PROBE_OK;
          },
          nullptr, nullptr);
      gst_object_unref(pad);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

TEST_F(AudioTestRecording, AFileNotFinalisedWithinFiveSecondsFailsAndIsRemoved) {
  AudioTestRequest request{{output_track()}, dir_ / "unfinished.m4a", 1s, {}};
  // The one second of audio is recorded normally; the failure comes from the wait that follows,
  // when a partial file may already be on disk.
  auto outcome = record_audio_test(request, cancel_, hold_end_of_stream);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(), "building the capture pipeline: the test file was not finalised within 5s");
  EXPECT_FALSE(fs::exists(request.path));
}

TEST_F(AudioTestRecording, AFailingDeviceLeavesNoFile) {
  AudioTestRequest request{{track({audio::CaptureAudioSource::Microphone{"no_such_source"}})}, dir_ / "bad.m4a", 1s,
                           {}};
  auto outcome = record_audio_test(request, cancel_);
  ASSERT_FALSE(outcome.has_value());
  // Must stay fatal: std::get below throws if the error holds another alternative.
  ASSERT_TRUE(outcome.error().is<Pipeline>()) << outcome.error().debug();
  // The full object path, so renaming the pipeline or the first track's source element breaks this
  // check.
  EXPECT_EQ(std::get<Pipeline>(outcome.error().value).element, "/GstPipeline:ovist-audio-test/GstPulseSrc:audio0");
  EXPECT_FALSE(fs::exists(request.path));
}

TEST_F(AudioTestRecording, NoTracksCreatesNothing) {
  AudioTestRequest request{{}, dir_ / "none" / "x.m4a", 1s, {}};
  auto outcome = record_audio_test(request, cancel_);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(), "invalid capture configuration: no audio track to open");
  // Checks the parent folder, not just the file: the empty track list has to be refused before any
  // folder is created.
  EXPECT_FALSE(fs::exists(dir_ / "none"));
}

TEST(AudioTestFile, RemovingAMissingFileSaysNothing) {
  std::vector<std::string> lines;
  std::mutex m;
  // The logger is global and its sink refers to the local lines and m, so it has to be replaced
  // before they go out of scope, as the last statement does.
  ovist_runtime::log::install(std::make_unique<ovist_runtime::log::Logger>(
      ovist_runtime::log::Filter::parse("warn").value(),
      [&](std::string_view line) {
        std::lock_guard lock(m);
        lines.emplace_back(line);
      },
      false));
  const fs::path dir = fs::temp_directory_path() / ("halvane-remove-" + std::to_string(getpid()));
  fs::create_directories(dir / "full");
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the removal is tried.
  std::ofstream(dir / "full" / "inner") << "x";
  remove_test_file(dir / "missing.m4a");
  EXPECT_TRUE(lines.empty());
  // A folder that is not empty cannot be removed as a file: a warning, nothing lost.
  remove_test_file(dir / "full");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("removing an audio test file"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "full" / "inner"));
  std::ofstream(dir / "file.m4a") << "x";
  remove_test_file(dir / "file.m4a");
  EXPECT_FALSE(fs::exists(dir / "file.m4a"));
  fs::remove_all(dir);
  ovist_runtime::log::install(ovist_runtime::log::Logger::to_stdout(ovist_runtime::log::Filter::parse("info").value()));
}

}  // namespace
}  // namespace ovist_capture::preview
