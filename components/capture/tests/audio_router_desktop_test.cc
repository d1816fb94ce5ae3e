// The router on a real graph: process streams follow tone players on the test desktop, and the
// recorded track is judged after ffmpeg decodes it.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "capture/audio/process_loopback.h"
#include "capture/audio/router.h"
#include "capture/audio/track_chain.h"
#include "runtime/log.h"
#include "support/desktop.h"
#include "support/captured_log.h"

namespace ovist_capture::audio {
namespace {

using ovist_capture::testing::TonePlayer;
using namespace std::chrono_literals;
using ovist_runtime::testing::CapturedLog;

// Checks the predicate before the deadline, so it runs at least once even with a limit of zero,
// then polls every 20 ms.
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Power of one frequency by the Goertzel recurrence, for samples at 48000 Hz, the rate finish()
// decodes to. Dividing by n squared makes the result independent of length: a sine of amplitude A
// gives about A²/4, so 0.5 gives about 0.0625. No samples give 0.
double tone_power(const float* mono, std::size_t n, double hz) {
  const double w = 2 * std::numbers::pi * hz / 48000;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = mono[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return n == 0 ? 0 : (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (static_cast<double>(n) * static_cast<double>(n));
}

// The text of a stream key as the router's log lines carry it, for example "IncludeTree { pid: 77
// }". The tests search the log for it.
std::string pid_key(pid_t pid, const char* kind = "IncludeTree") {
  return std::string(kind) + " { pid: " + std::to_string(pid) + " }";
}

ProcessMatch by_pid(pid_t pid) { return ProcessMatch{ProcessMatch::Pid{static_cast<std::uint32_t>(pid)}}; }

// One track's chain recorded into a WAV file: mixer, volume, level, then wavenc.
class TrackRecording {
 public:
  TrackRecording(CaptureAudioSource source, std::filesystem::path file) : file_(std::move(file)) {
    gst_init(nullptr, nullptr);
    pipeline_ = gst_pipeline_new("ovist-capture");
    CaptureAudioTrack track{std::move(source), {}, "t0", "Track", 1.0F};
    auto chain = build_track_chain(GST_BIN(pipeline_), 0, track);
    EXPECT_TRUE(chain) << (chain ? "" : chain.error().display());
    // ASSERT macros cannot be used in a constructor, hence the EXPECT and the early return, which
    // leaves tracks_ empty.
    if (!chain) return;
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* wav = gst_element_factory_make("wavenc", nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    g_object_set(sink, "location", file_.c_str(), nullptr);
    // The bin takes over the floating references of the new elements, so nothing here unrefs them
    // one by one.
    gst_bin_add_many(GST_BIN(pipeline_), convert, wav, sink, nullptr);
    EXPECT_TRUE(gst_element_link_many(chain->tail, convert, wav, sink, nullptr));
    tracks_.push_back(std::move(chain->state));
  }
  // The order matters: the router stops before the pipeline it works on goes away, the track
  // states go next, and the pipeline must reach NULL before its last reference is dropped. This
  // also covers a test that leaves before finish().
  ~TrackRecording() {
    if (router_) router_->stop();
    tracks_.clear();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }

  // Attaches the streams wanted at this moment before the pipeline plays, then hands the track
  // states to the router, which handles later changes.
  void start() {
    attach_initial(tracks_, pipeline_);
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    auto router = start_router(std::move(tracks_), pipeline_);
    ASSERT_TRUE(router);
    // The result has two layers: the outer one tells whether starting worked, the inner one
    // whether these tracks need a router at all.
    ASSERT_TRUE(router->has_value());
    router_.emplace(std::move(**router));
  }

  // Stops the router, ends the stream and gives the recording as mono samples.
  std::vector<float> finish() {
    // Stopping returns the track states that start() moved into the router. They are kept in
    // tracks_ so that they outlive the end of the stream and are released by the destructor.
    auto back = router_->stop();
    router_.reset();
    EXPECT_TRUE(back);
    if (back) tracks_ = std::move(*back);
    // wavenc completes the sizes in its header at end of stream, so the file is ready only once
    // EOS has come through to the bus.
    gst_element_send_event(pipeline_, gst_event_new_eos());
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS);
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    // Going to NULL makes filesink close the file before ffmpeg opens it.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // Raw 32-bit float, one channel, 48000 Hz on standard output: the format tone_power() and the
    // sample counts in the tests rely on.
    auto decoded = ovist_capture::testing::run_command(
        {"ffmpeg", "-v", "error", "-i", file_.string(), "-f", "f32le", "-ac", "1", "-ar", "48000", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    std::vector<float> mono(decoded.out.size() / sizeof(float));
    std::memcpy(mono.data(), decoded.out.data(), mono.size() * sizeof(float));
    return mono;
  }

 private:
  std::filesystem::path file_;
  GstElement* pipeline_ = nullptr;
  std::vector<TrackRouterState> tracks_;
  std::optional<AudioRouter> router_;
};

// The process id in the name keeps test processes that run at the same time from writing to the
// same file.
std::filesystem::path temp_file(const char* name) {
  return std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "-" + name);
}

// Power of the 440 Hz tone in low and of the 1000 Hz tone in high, matching the names of the
// players in the tests.
struct Judged {
  double low = 0;
  double high = 0;
};

// The tone strengths over the last second (a sink that played at a long latency before the
// capture began delivers the first monitored audio up to 2 s late).
Judged judge_last_second(const std::vector<float>& mono) {
  // A recording under one second is judged whole, and an empty one gives 0 for both tones.
  const std::size_t n = std::min<std::size_t>(mono.size(), 48000);
  const float* tail = mono.data() + (mono.size() - n);
  return {tone_power(tail, n, 440), tone_power(tail, n, 1000)};
}

// Both players sound at once but only the 440 Hz one is selected, so any 1000 Hz in the file would
// have leaked in from the other program.
TEST(AudioRouterDesktop, AppsTrackHoldsOnlyItsProgram) {
  TonePlayer low(440);
  TonePlayer high(1000);
  CapturedLog log;
  const auto file = temp_file("apps.wav");
  std::vector<float> mono;
  {
    // The inner scope destroys the recording, and with it the pipeline, before the file is removed
    // and the results are judged.
    TrackRecording recording(CaptureAudioSource{CaptureAudioSource::Apps{{by_pid(low.pid())}}}, file);
    recording.start();
    // Leaves a full second to judge even when the first audio arrives 2 s late.
    std::this_thread::sleep_for(3500ms);
    mono = recording.finish();
  }
  std::filesystem::remove(file);
  EXPECT_EQ(log.matching({"audio stream attached", pid_key(low.pid())}).size(), 1u);
  ASSERT_GT(mono.size(), 48000u * 2);
  const auto judged = judge_last_second(mono);
  // The floor rules out a nearly silent recording, in which the ratio alone could pass on noise;
  // 1e-3 corresponds to an amplitude of about 0.06. The factor of 100 in power is a factor of 10
  // in amplitude.
  EXPECT_GT(judged.low, 1e-3);
  EXPECT_GT(judged.low, 100 * judged.high) << judged.low << " " << judged.high;
}

// The mirror of the previous test: one excluded program gives a single ExcludeTree stream, and now
// the 1000 Hz tone has to dominate.
TEST(AudioRouterDesktop, AllExceptOneProgramHoldsTheOthers) {
  TonePlayer low(440);
  TonePlayer high(1000);
  CapturedLog log;
  const auto file = temp_file("all-except.wav");
  std::vector<float> mono;
  {
    TrackRecording recording(CaptureAudioSource{CaptureAudioSource::AllExcept{{by_pid(low.pid())}}}, file);
    recording.start();
    std::this_thread::sleep_for(3500ms);
    mono = recording.finish();
  }
  std::filesystem::remove(file);
  EXPECT_EQ(log.matching({"audio stream attached", pid_key(low.pid(), "ExcludeTree")}).size(), 1u);
  ASSERT_GT(mono.size(), 48000u * 2);
  const auto judged = judge_last_second(mono);
  EXPECT_GT(judged.high, 1e-3);
  EXPECT_GT(judged.high, 100 * judged.low) << judged.low << " " << judged.high;
}

TEST(AudioRouterDesktop, StreamsAttachWhenPlayersStartAndDetachAfterTheyEnd) {
  CapturedLog log;
  const auto file = temp_file("follow.wav");
  // Players are children of this process; any other process of the machine is left alone by
  // keying on the players' own identifiers below.
  const auto image = std::filesystem::canonical("/usr/bin/paplay").filename().string();
  // The recording starts before this test's player exists, so that player's stream can only come
  // from a later pass of the router.
  TrackRecording recording(
      CaptureAudioSource{CaptureAudioSource::Apps{{ProcessMatch{ProcessMatch::Executable{image}}}}}, file);
  recording.start();
  {
    TonePlayer tone(440);
    EXPECT_TRUE(wait_for([&] { return !log.matching({"audio stream attached", pid_key(tone.pid())}).empty(); }, 15s));
    const auto line = log.matching({"audio stream attached", pid_key(tone.pid())});
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line[0].find("INFO ovist_capture::audio: audio stream attached track=0"), std::string::npos) << line[0];
    // Kept before the player stops, because the detach line is looked up by this pid afterwards.
    const pid_t pid = tone.pid();
    tone.stop();
    // Two passes of the router on an idle machine; the deadline leaves room for a loaded one.
    EXPECT_TRUE(wait_for([&] { return !log.matching({"audio stream detached", pid_key(pid)}).empty(); }, 10s));
  }
  (void)recording.finish();
  std::filesystem::remove(file);
}

// A starter that fails, for the failed-key rule.
TEST(AudioRouterDesktop, FailedStreamIsNotRetriedWhileWanted) {
  // Runs the router's passes by hand with made-up process lists, so neither a real process nor a
  // sound server is involved and each pass is exact.
  gst_init(nullptr, nullptr);
  CapturedLog log;
  GstElement* pipeline = gst_pipeline_new("ovist-capture");
  CaptureAudioTrack track{CaptureAudioSource{CaptureAudioSource::Apps{{ProcessMatch{ProcessMatch::Pid{77}}}}},
                          {}, "t0", "Track", 1.0F};
  auto chain = build_track_chain(GST_BIN(pipeline), 0, track);
  ASSERT_TRUE(chain);
  int starts = 0;
  RouterSystem system;
  // Counts the attempts and refuses each one; the error text has to turn up in the warning checked
  // below.
  system.start_loopback = [&](bool, std::uint32_t, LoopbackFeed) -> std::expected<std::unique_ptr<LoopbackCapture>, std::string> {
    ++starts;
    return std::unexpected(std::string("no such process"));
  };
  // Entries are name, pid and parent pid. The two snapshots differ only in whether pid 77 is
  // there.
  const ProcessSnapshot running{{{"init", 1, 0}, {"game", 77, 1}}, {}};
  const ProcessSnapshot gone{{{"init", 1, 0}}, {}};
  auto& state = chain->state;
  build_track_sources(state, pipeline, running, system);
  // The second pass sees the same processes. The key is already in failed, so there is no new
  // attempt and no second warning.
  build_track_sources(state, pipeline, running, system);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(state.failed.contains(AudioStreamKey::IncludeTree{77}));
  EXPECT_TRUE(state.attached.empty());
  const auto warned = log.matching({"audio stream failed to attach", "IncludeTree { pid: 77 }"});
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("capturing process audio: no such process"), std::string::npos) << warned[0];
  // With pid 77 gone the key is no longer wanted and leaves failed, which is why the pass after
  // this one tries again and brings starts to 2.
  build_track_sources(state, pipeline, gone, system);
  EXPECT_TRUE(state.failed.empty());
  build_track_sources(state, pipeline, running, system);
  EXPECT_EQ(starts, 2);
  // The branch of a failed stream left the pipeline: only the chain's own elements remain.
  GstElement* leftover = gst_bin_get_by_name(GST_BIN(pipeline), include_source_name(0, 77).c_str());
  EXPECT_EQ(leftover, nullptr);
  if (leftover) gst_object_unref(leftover);
  // Drops whatever the track state holds on to before the pipeline is released, since chain itself
  // lives until the end of the test.
  chain->state = TrackRouterState{};
  gst_object_unref(pipeline);
}

// An output source does not depend on which programs run: attach_initial() gives it its one
// stream, and start_router() then succeeds with an empty optional.
TEST(AudioRouterDesktop, RouterOnlyForTracksThatFollowPrograms) {
  gst_init(nullptr, nullptr);
  GstElement* pipeline = gst_pipeline_new("ovist-capture");
  CaptureAudioTrack track{CaptureAudioSource{CaptureAudioSource::Output{}}, {}, "t0", "Track", 1.0F};
  auto chain = build_track_chain(GST_BIN(pipeline), 0, track);
  ASSERT_TRUE(chain);
  std::vector<TrackRouterState> tracks;
  tracks.push_back(std::move(chain->state));
  attach_initial(tracks, pipeline);
  EXPECT_TRUE(tracks[0].attached.contains(AudioStreamKey::Loopback{}));
  auto router = start_router(std::move(tracks), pipeline);
  ASSERT_TRUE(router);
  EXPECT_FALSE(router->has_value());
  // The stream stays in the pipeline.
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), device_source_name(0).c_str());
  // gst_bin_get_by_name() returns a new reference, so a found element has to be unreffed.
  EXPECT_NE(source, nullptr);
  if (source) gst_object_unref(source);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

TEST(AudioRouterDesktop, LoopbackStartFailsWithoutAServer) {
  gst_init(nullptr, nullptr);
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  // Turns the floating reference into an owned one for ElementRef::adopt() to take over, which is
  // why the test does not unref appsrc.
  gst_object_ref_sink(appsrc);
  auto started = start_process_loopback(false, static_cast<std::uint32_t>(getpid()),
                                        LoopbackFeed(ElementRef::adopt(appsrc)));
  ASSERT_FALSE(started);
  // Matching the step named in the message makes sure that the connection failed, not some later
  // part of the start.
  EXPECT_NE(started.error().find("connecting to the PulseAudio server"), std::string::npos) << started.error();
}

TEST(AudioRouterDesktop, LoopbackStartGivesUpOnASilentServer) {
  gst_init(nullptr, nullptr);
  // A socket that accepts connections and never answers.
  const auto path = temp_file("silent.sock");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the zero-initialised address thus stays
  // terminated even if the path is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections from the backlog without accept(), so the client gets
  // connected and then waits for a reply.
  ASSERT_EQ(listen(listener, 4), 0);
  setenv("PULSE_SERVER", ("unix:" + path.string()).c_str(), 1);
  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  gst_object_ref_sink(appsrc);
  const auto began = std::chrono::steady_clock::now();
  auto started = start_process_loopback(true, 1, LoopbackFeed(ElementRef::adopt(appsrc)));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("timed out"), std::string::npos) << started.error();
  // The extra 500 ms allows for scheduling and teardown on top of the limit itself.
  EXPECT_LE(took, kLoopbackStartLimit + 500ms);
  close(listener);
  // bind() created this socket file, and closing the descriptor does not remove it.
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ovist_capture::audio
