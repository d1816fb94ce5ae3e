// Real captures on the test desktop: the Xvfb screen and a test window encoded with x264 into
// 2 s MP4 segments judged by ffprobe; sealing and end of stream; a killed recorder's sealed
// segments; start failures that leave nothing running; the forced stop; a vanished window or
// monitor; the audio server going away mid-capture; track controls.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "capture/encoder/context.h"
#include "capture/session/session.h"
#include "runtime/runtime.h"
#include "session_fakes.h"
#include "session_fixtures.h"
#include "support/desktop.h"
#include "support/pulse_server.h"

namespace ovist_capture::session {
namespace {

using namespace std::chrono_literals;
using ovist_capture::testing::CapturedLog;
using ovist_capture::testing::ffprobe;
using ovist_capture::testing::run_command;
using ovist_capture::testing::TempDir;
using ovist_capture::testing::TestWindow;
using ovist_engine::store::FolderSegmentStore;
using ovist_protocol::MediaTime;
namespace settings = ovist_protocol::settings;

// A context whose discovery keeps exactly the named encoders.
std::unique_ptr<encoder::CaptureContext> context_with(std::vector<std::string> kept) {
  // GStreamer has to be initialised before elements can be registered with it, so this call stays
  // ahead of the fakes.
  ovist_capture::testing::init_gstreamer();
  ovist_capture::testing::register_fake_encoders();
  // The first predicate accepts a candidate only if its element name is in `kept`, and the second
  // refuses every candidate. The list is captured by value because the probes move into the
  // context, which outlives the parameter.
  encoder::EncoderProbes probes{
      [kept](const encoder::EncoderCandidate& c) {
        return std::find(kept.begin(), kept.end(), c.element) != kept.end();
      },
      [](const encoder::EncoderCandidate&) { return false; }};
  return std::make_unique<encoder::CaptureContext>(false, std::move(probes));
}

// The id is used twice, so it is copied rather than moved into the track. The name built from it
// is what the label checks expect: the id "mic" gives "mic track".
audio::CaptureAudioTrack track(std::string id, audio::CaptureAudioSource source) {
  audio::CaptureAudioTrack t;
  t.source = std::move(source);
  t.id = id;
  t.name = id + " track";
  return t;
}

// The member order matters: the store is built on the folder's path and the index on the store.
// Destruction runs the other way, so the folder object goes last.
struct Capture {
  TempDir dir;
  std::shared_ptr<FolderSegmentStore> store = std::make_shared<FolderSegmentStore>(dir.path());
  // Numbering starts at 17, so the first segment of a capture is `segment(17)`, not `segment(0)`.
  // A second capture on the same object would share this index.
  std::shared_ptr<ovist_engine::index::SegmentIndex> index = ovist_capture::testing::index_at(store, 17);

  // The baseline the cases start from and then override field by field. At 10 fps a 2 s segment
  // holds about 20 frames. The two tracks come in the order game, mic, which the track and level
  // checks rely on.
  CaptureConfig config(CaptureSource source) const {
    CaptureConfig c;
    c.source = std::move(source);
    c.fps = 10;
    c.encoder = settings::EncoderPreference::cpu;
    c.segments = index;
    c.segment_length = MediaTime{2'000'000};
    c.tracks = {track("game", audio::CaptureAudioSource{audio::CaptureAudioSource::Output{}}),
                track("mic", audio::CaptureAudioSource{audio::CaptureAudioSource::Microphone{}})};
    return c;
  }
  // Only builds the path for a number under the test session; the file need not exist, and some
  // cases use it to check that it does not.
  std::filesystem::path segment(std::uint32_t seq) const {
    return store->path(ovist_engine::SegmentKey{ovist_capture::testing::test_session(), ovist_protocol::SegmentSeq{seq}});
  }
};

// Every event the session sent within `span`.
std::vector<CaptureEvent> collect(CaptureSession& session, std::chrono::milliseconds span,
                                  const std::function<bool(const std::vector<CaptureEvent>&)>& enough = nullptr) {
  // Polls every 20 ms and asks `enough` only after emptying the queue, so the result can hold more
  // events than were asked for. Without `enough` it runs for the whole span. What it returns is
  // gone from the session's queue, so a later call sees only newer events; one that arrives during
  // the last sleep stays queued.
  std::vector<CaptureEvent> out;
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    while (auto e = session.events().try_recv()) out.push_back(std::move(*e));
    if (enough && enough(out)) break;
    std::this_thread::sleep_for(20ms);
  }
  return out;
}

// Takes what is already queued and does not wait. Called after `finish`, it picks up the events
// sent while the capture was ending, such as the last sealed segment.
std::vector<CaptureEvent> drain(CaptureSession& session) {
  std::vector<CaptureEvent> out;
  while (auto e = session.events().try_recv()) out.push_back(std::move(*e));
  return out;
}

// `finish` on the session is asynchronous, so a small runtime made for this one call drives it and
// blocks the test until the outcome is there.
CaptureResult<BusOutcome> finish(CaptureSession& session) {
  ovist_runtime::Runtime rt(ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  return rt.block_on(session.finish());
}

// `kind` is the position of an alternative in the event variant, so reordering the variant would
// change what each count means without a compile error. The cases pair 0 with `Sealed`, 1 with
// `Problem` and 3 with `SurfaceLost`.
std::size_t count_of(const std::vector<CaptureEvent>& events, std::size_t kind) {
  return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.value.index() == kind; });
}

// Linux lists each thread of the process as a directory here, with its name in `comm`. The kernel
// cuts names to 15 characters, so a longer argument would match nothing; "capture-bus" has 11. A
// thread that ends during the walk leaves `n` empty and is not counted.
std::vector<std::string> threads_named(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n == name) out.push_back(task.path().filename().string());
  }
  return out;
}

// The segment as ffprobe sees it: the video stream, one AAC stream per track, a keyframe first.
void expect_segment(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                    std::size_t audio_tracks) {
  SCOPED_TRACE(file.string());
  auto streams = ffprobe(file, {"-show_entries", "stream=codec_name,profile,width,height,sample_rate,channels",
                              "-of", "csv=p=0"});
  std::vector<std::string> lines;
  std::istringstream in(streams);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  // The checks below index into `lines`, so a wrong stream count has to stop here. A failed ASSERT
  // returns from this helper only; the calling test carries on.
  ASSERT_EQ(lines.size(), 1 + audio_tracks) << streams;
  EXPECT_EQ(lines[0], fmt::format("h264,High,{},{}", width, height));
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], "aac,LC,48000,2");
  // The interval `%+#1` makes ffprobe stop after one packet, so only the start of the file is
  // read. A segment that did not open on a keyframe could not be played without the one before it.
  auto first = ffprobe(file, {"-select_streams", "v", "-read_intervals", "%+#1", "-show_entries", "frame=key_frame",
                            "-of", "csv=p=0"});
  EXPECT_EQ(first.substr(0, 1), "1") << first;
  // Decodes every stream and discards the result. The error text is checked besides the status
  // because ffmpeg can report damaged data and still exit with 0.
  auto decoded = run_command({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.err, "");
}

TEST(CaptureSession, ScreenAndWindowIntoSealedSegments) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  // Under the common umask the muxer's sink would make its files readable by every user.
  const mode_t umask_before = ::umask(022);
  // The umask belongs to the whole process. Restoring it in a destructor also covers the early
  // return of a failed ASSERT, which would otherwise leave the changed mask to later tests.
  struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { ::umask(mask); }
  } restore{umask_before};
  struct Case {
    const char* what;
    bool window;
    std::optional<std::uint32_t> max_height;
    std::uint32_t width, height;
  };
  // The 1280x720 screen limited to a height of 360 gives 1280 * 360 / 720 = 640 wide. The window
  // has no limit and keeps its own 320x240.
  for (const Case c : {Case{"screen", false, 360, 640, 360}, Case{"window", true, std::nullopt, 320, 240}}) {
    SCOPED_TRACE(c.what);
    auto context = context_with({"x264enc", "x265enc"});
    Capture cap;
    std::optional<TestWindow> window;
    CaptureSource source = PrimaryMonitor{};
    if (c.window) {
      window.emplace(TestWindow::open());
      source = Window{std::to_string(window->xid())};
    }
    auto config = cap.config(source);
    config.max_height = c.max_height;
    // The callback shares ownership of the counters, so they stay valid for as long as the session
    // can call it, and they are atomic because it may run on another thread. Slots 0 and 1 belong
    // to the two tracks; any higher index is clamped into slot 2, which must stay at zero.
    auto levels = std::make_shared<std::array<std::atomic<int>, 3>>();
    config.level_callback = [levels](std::uint64_t t, float, float) { (*levels)[std::min<std::uint64_t>(t, 2)]++; };
    auto session = start(*context, std::move(config));
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->encoder().element, "x264enc");
    // Video takes index 0 and the audio tracks follow in configuration order, so "mic" is index 2
    // here. `track_ids` lists the audio tracks alone.
    ASSERT_EQ(session->tracks().size(), 3u);
    EXPECT_EQ(session->tracks()[0].label, "Video");
    EXPECT_EQ(session->tracks()[2].index, 2u);
    EXPECT_EQ(session->tracks()[2].label, "mic track");
    EXPECT_EQ(session->track_ids(), (std::vector<std::string>{"game", "mic"}));
    auto events = collect(*session, 15s, [](const auto& e) { return count_of(e, 0) >= 2; });
    auto stats = session->stats();
    EXPECT_GT(stats.fps, 0.0F);
    EXPECT_GT((*levels)[0].load(), 0);
    EXPECT_GT((*levels)[1].load(), 0);
    EXPECT_EQ((*levels)[2].load(), 0);
    auto outcome = finish(*session);
    ASSERT_TRUE(outcome) << outcome.error().display();
    // The segment closed by the end of the stream is announced during `finish`, after `collect`
    // has returned. Without this second read the counts below would be one short.
    auto rest = drain(*session);
    events.insert(events.end(), rest.begin(), rest.end());
    EXPECT_TRUE(outcome->eos);
    std::vector<ovist_protocol::library::SegmentInfo> sealed;
    for (const auto& e : events)
      if (const auto* s = std::get_if<Sealed>(&e.value)) sealed.push_back(s->segment);
    ASSERT_GE(sealed.size(), 3u);  // two whole segments and the one closed at the end
    EXPECT_EQ(outcome->sealed, sealed.size());
    EXPECT_EQ(count_of(events, 2) + count_of(events, 4), 0u);
    // Numbers run on from 17 without a gap, and 17 becomes the file name 00000017.mp4. Mode 0600
    // has to be set explicitly: under the umask of 022 a file created with 0666 would end up as
    // 0644.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      EXPECT_EQ(sealed[i].seq.value, 17 + i);
      EXPECT_EQ(cap.segment(17 + i).filename().string(), fmt::format("{:08}.mp4", 17 + i));
      EXPECT_EQ(sealed[i].size.value, std::filesystem::file_size(cap.segment(17 + i)));
      EXPECT_EQ(std::filesystem::status(cap.segment(17 + i)).permissions(), std::filesystem::perms(0600));
      expect_segment(cap.segment(17 + i), c.width, c.height, 2);
    }
    EXPECT_EQ(sealed[0].start.value, 0);
    // Segments can only be cut at a keyframe, so the boundary is approximate. The tolerance of
    // 300,000 microseconds is three frames at 10 fps.
    EXPECT_NEAR(double(sealed[1].start.value), 2'000'000.0, 300'000.0);
    EXPECT_NEAR(double(sealed[0].duration.value), 2'000'000.0, 300'000.0);
    EXPECT_EQ(outcome->sealed_until.value, sealed.back().start.value + sealed.back().duration.value);
    // Finishing twice has nothing left to wait for.
    auto again = finish(*session);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "the capture session already ended");
  }
}

constexpr const char* kRecorderVariable = "HALVANE_TEST_RECORDER";

// The recorder role of the killed-recorder case: captures into the folder and writes each
// sealed sequence number to the descriptor until it is killed.
[[noreturn]] void run_recorder(const std::string& spec) {
  // The value has the form "descriptor:folder". Splitting at the first colon lets the folder
  // contain colons itself: "5:/tmp/a:b" gives descriptor 5 and folder /tmp/a:b.
  auto colon = spec.find(':');
  int fd = std::stoi(spec.substr(0, colon));
  std::filesystem::path dir = spec.substr(colon + 1);
  auto context = context_with({"x264enc"});
  auto store = std::make_shared<FolderSegmentStore>(dir);
  CaptureConfig c;
  c.source = PrimaryMonitor{};
  // On the 1280x720 screen this gives 1280 * 240 / 720 = 426.67, which the parent expects as a
  // width of 426.
  c.max_height = 240;
  c.fps = 10;
  c.encoder = settings::EncoderPreference::cpu;
  c.segments = ovist_capture::testing::index_at(store, 17);
  c.segment_length = MediaTime{2'000'000};
  c.tracks = {track("game", audio::CaptureAudioSource{audio::CaptureAudioSource::Output{}})};
  auto session = start(*context, std::move(c));
  // `_exit` ends the process without running the test framework's exit handlers. The pipe closes
  // with it, so the parent's read ends early instead of waiting for numbers that will not come.
  if (!session) _exit(2);
  for (;;) {
    while (auto e = session->events().try_recv()) {
      if (const auto* s = std::get_if<Sealed>(&e->value)) {
        // The raw four bytes are the whole message. Writes this small are atomic on a pipe, and
        // the parent reads the same size, so numbers cannot be split or mixed.
        std::uint32_t seq = s->segment.seq.value;
        if (write(fd, &seq, sizeof seq) != sizeof seq) _exit(3);
      }
    }
    std::this_thread::sleep_for(20ms);
  }
}

TEST(CaptureSession, SealedSegmentsSurviveAKilledRecorder) {
  // Must come first: in the recorder role this call never returns, so the child does not go on to
  // fork a recorder of its own.
  if (const char* spec = std::getenv(kRecorderVariable)) run_recorder(spec);
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  TempDir dir;
  // A plain `pipe` leaves its descriptors open across exec, which lets the child use the write end
  // by the number passed in its environment.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The recorder is this binary again, running this case in the recorder role. Its command line
  // and environment are made before the fork: the child only execs.
  const std::string role = fmt::format("{}={}:{}", kRecorderVariable, fds[1], dir.path().string());
  std::vector<char*> env;
  // An inherited value of the variable is left out so that the child finds just the one added
  // below. The entries point into `environ` and `role`, which must both stay unchanged until the
  // exec.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with(std::string(kRecorderVariable) + "=")) env.push_back(*e);
  env.push_back(const_cast<char*>(role.c_str()));
  env.push_back(nullptr);
  char name[] = "capture_tests";
  // Has to spell this test's suite and name exactly. After a rename the child would match no test
  // and exit without recording.
  char filter[] = "--gtest_filter=CaptureSession.SealedSegmentsSurviveAKilledRecorder";
  char* const args[] = {name, filter, nullptr};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    execve("/proc/self/exe", args, env.data());
    _exit(127);
  }
  // While the parent held a write end of its own, its read would not see end of file when the
  // child dies, only the poll timeout.
  close(fds[1]);
  std::vector<std::uint32_t> sealed;
  while (sealed.size() < 2) {
    pollfd p{fds[0], POLLIN, 0};
    // The 30 s limit applies to each number, not to both together. A timeout, an error or end of
    // file leaves the list short, and the comparison after the kill reports it.
    if (poll(&p, 1, 30000) <= 0) break;
    std::uint32_t seq = 0;
    if (read(fds[0], &seq, sizeof seq) != sizeof seq) break;
    sealed.push_back(seq);
  }
  std::this_thread::sleep_for(1s);  // mid-segment
  // SIGKILL cannot be caught, so the recorder gets no chance to close anything. What plays
  // afterwards was complete on disk when its number was written.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  ASSERT_EQ(sealed, (std::vector<std::uint32_t>{17, 18}));
  FolderSegmentStore store(dir.path());
  for (auto seq : sealed)
    expect_segment(store.path(ovist_engine::SegmentKey{ovist_capture::testing::test_session(),
                                                       ovist_protocol::SegmentSeq{seq}}),
                   426, 240, 1);
}

TEST(CaptureSession, StartFailuresLeaveNothingRunning) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  Capture cap;
  struct Case {
    std::vector<std::string> kept;
    CaptureSource source;
    settings::EncoderPreference preference;
    const char* error;
  };
  // x265enc alone does not satisfy the cpu preference, and x264enc does not satisfy the hardware
  // one. Window ids must be plain digits: a sign, a trailing letter or an empty text is reported
  // as a missing window, with the text quoted as given. The empty id therefore leaves two spaces
  // in its message.
  const Case cases[] = {
      {{"x265enc"}, PrimaryMonitor{}, settings::EncoderPreference::cpu, "no working video encoder"},
      {{"x264enc"}, PrimaryMonitor{}, settings::EncoderPreference::hardware, "no working video encoder"},
      {{"x264enc"}, Monitor{"nowhere"}, settings::EncoderPreference::cpu, "monitor nowhere is not connected"},
      {{"x264enc"}, Window{"-5"}, settings::EncoderPreference::cpu, "window -5 no longer exists"},
      {{"x264enc"}, Window{"12a"}, settings::EncoderPreference::cpu, "window 12a no longer exists"},
      {{"x264enc"}, Window{""}, settings::EncoderPreference::cpu, "window  no longer exists"},
      {{"x264enc"}, Window{"+4194303"}, settings::EncoderPreference::cpu, "window +4194303 no longer exists"},
  };
  for (const auto& c : cases) {
    auto context = context_with(c.kept);
    auto config = cap.config(c.source);
    config.encoder = c.preference;
    auto session = start(*context, std::move(config));
    ASSERT_FALSE(session) << c.error;
    EXPECT_EQ(session.error().display(), c.error);
  }
  auto context = context_with({"x264enc"});
  auto config = cap.config(PrimaryMonitor{});
  config.fps = 241;
  EXPECT_EQ(start(*context, std::move(config)).error().display(),
            "invalid capture configuration: 241 fps is out of range");
  // The previous `start` moved the configuration away, so it is built afresh rather than patched.
  config = cap.config(PrimaryMonitor{});
  config.fps = 60;
  config.frame_tap = true;
  config.frame_tap_fps = 61;
  EXPECT_EQ(start(*context, std::move(config)).error().display(),
            "invalid capture configuration: frame tap rate 61 must be within (0, 60] fps");
  // Without any display (a headless machine) there is no monitor to capture.
  std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  auto headless = start(*context, cap.config(PrimaryMonitor{}));
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error().display(), "monitor primary is not connected");
  // All the failed starts above shared this one folder and process, so a thread or file left by
  // any of them shows up here.
  EXPECT_TRUE(threads_named("capture-bus").empty());
  EXPECT_TRUE(std::filesystem::is_empty(cap.dir.path()));
}

TEST(CaptureSession, NoEncodedFrameFailsAfterTenSeconds) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  auto context = context_with({ovist_capture::testing::kSilentEncoder});
  Capture cap;
  auto config = cap.config(PrimaryMonitor{});
  // The fake encoder is selected through the hardware preference; the same goes for the endless
  // one in the next case.
  config.encoder = settings::EncoderPreference::hardware;
  auto began = std::chrono::steady_clock::now();
  auto session = start(*context, std::move(config));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(), "building the capture pipeline: no video frame encoded within 10s");
  // Together with the message this shows that `start` really waited. The bound is a second below
  // the limit to allow for timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 9s);
  EXPECT_TRUE(threads_named("capture-bus").empty());
}

TEST(CaptureSession, MuxerThatNeverFinishesIsForcedToStop) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  CapturedLog log("debug");
  auto context = context_with({ovist_capture::testing::kEndlessEncoder});
  Capture cap;
  auto config = cap.config(PrimaryMonitor{});
  config.encoder = settings::EncoderPreference::hardware;
  config.max_height = 180;
  auto session = start(*context, std::move(config));
  ASSERT_TRUE(session) << session.error().display();
  std::this_thread::sleep_for(500ms);
  auto outcome = finish(*session);
  ASSERT_TRUE(outcome) << outcome.error().display();
  // A forced stop still counts as a successful `finish`; only `eos` tells it from a clean end,
  // where the last segment is kept.
  EXPECT_FALSE(outcome->eos);
  auto warned = log.with("capture did not finish within 10s; forcing stop");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("waiting="), std::string::npos);
  EXPECT_NE(warned[0].find(":sink"), std::string::npos) << warned[0];
  // The open segment was removed.
  EXPECT_FALSE(std::filesystem::exists(cap.segment(17)));
  EXPECT_EQ(log.with("removed a segment capture could not finish").size(), 1u);
}

TEST(CaptureSession, FrameTapControlsAndDropRemovingTheOpenSegment) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  CapturedLog log("debug");
  auto context = context_with({"x264enc"});
  Capture cap;
  auto config = cap.config(PrimaryMonitor{});
  config.max_height = 180;
  config.frame_tap = true;
  config.frame_tap_fps = 5;
  config.frame_tap_height = 120;
  {
    // The inner scope destroys the session without calling `finish`. The checks after it then see
    // what destruction alone cleans up: the open segment and the bus thread.
    auto session = start(*context, std::move(config));
    ASSERT_TRUE(session) << session.error().display();
    // The tap sees the source's own picture (1280x720), not the encoded one.
    auto frames = session->take_frames();
    ASSERT_TRUE(frames);
    // The frame receiver can be taken once; a second request comes back empty.
    EXPECT_FALSE(session->take_frames());
    auto frame = frames->recv_for(5s);
    ASSERT_TRUE(frame);
    // 1280 * 120 / 720 is 213.3, and the expected width is the even number below it. The buffer
    // holds four bytes a pixel with no padding between rows: 212 * 4 * 120 = 101,760 bytes.
    EXPECT_EQ(frame->width, 212u);
    EXPECT_EQ(frame->height, 120u);
    EXPECT_EQ(frame->pixels.size(), 212u * 4 * 120);
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(std::filesystem::exists(cap.segment(17)));
    auto controls = session->controls();
    // The result says whether a track has that id, not whether the value was sensible: -1 and NaN
    // still return true. Ids are case-sensitive, so "Game" finds nothing.
    EXPECT_TRUE(controls.set_track_volume("mic", -1.0));
    EXPECT_TRUE(controls.set_track_volume("game", std::nan("")));
    EXPECT_TRUE(controls.set_track_mute("game", true));
    EXPECT_FALSE(controls.set_track_volume("Game", 1.0));
    EXPECT_FALSE(controls.set_track_mute("nope", true));
  }
  EXPECT_FALSE(std::filesystem::exists(cap.segment(17)));
  EXPECT_EQ(log.with("removed a segment capture could not finish").size(), 1u);
  EXPECT_TRUE(threads_named("capture-bus").empty());
}

TEST(CaptureSession, VanishedSurfaceIsReportedOnce) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  for (bool window_case : {true, false}) {
    SCOPED_TRACE(window_case ? "window destroyed" : "monitor removed");
    CapturedLog log("debug");
    auto context = context_with({"x264enc"});
    Capture cap;
    std::optional<TestWindow> window;
    CaptureSource source;
    if (window_case) {
      window.emplace(TestWindow::open());
      source = Window{std::to_string(window->xid())};
    } else {
      // Defines a logical monitor of 320x240 pixels (80x60 mm) at the screen's origin, tied to no
      // output. It can be removed again without touching the screen itself.
      auto added = run_command({"xrandr", "--setmonitor", "extra", "320/80x240/60+0+0", "none"});
      ASSERT_EQ(added.status, 0) << added.err;
      source = Monitor{"extra"};
    }
    auto session = start(*context, cap.config(source));
    ASSERT_TRUE(session) << session.error().display();
    std::this_thread::sleep_for(500ms);
    if (window_case) {
      window->command("destroy");
    } else {
      auto removed = run_command({"xrandr", "--delmonitor", "extra"});
      ASSERT_EQ(removed.status, 0) << removed.err;
    }
    // No early end here: watching the full 3 s is what would reveal a second report.
    auto events = collect(*session, 3s);
    EXPECT_EQ(count_of(events, 3), 1u);
    EXPECT_EQ(count_of(events, 4), 0u);
    for (const auto& e : events) {
      if (const auto* lost = std::get_if<SurfaceLost>(&e.value)) {
        EXPECT_EQ(lost->kind, window_case ? pipeline::SurfaceKind::Window : pipeline::SurfaceKind::Display);
      }
    }
    EXPECT_EQ(log.with("the captured surface went away").size(), 1u);
  }
}

TEST(CaptureSession, AudioServerGoneDetachesTheTrackAndCaptureGoesOn) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  auto context = context_with({"x264enc"});
  Capture cap;
  auto config = cap.config(PrimaryMonitor{});
  config.max_height = 180;
  config.tracks = {track("game", audio::CaptureAudioSource{audio::CaptureAudioSource::Output{}})};
  auto session = start(*context, std::move(config));
  ASSERT_TRUE(session) << session.error().display();
  std::this_thread::sleep_for(500ms);
  run_command({"pactl", "exit"}, 5s);
  // The server goes about half a second into the first 2 s segment, so two sealed segments mean
  // the video ran on without its sound.
  auto events = collect(*session, 30s, [](const auto& e) { return count_of(e, 0) >= 2; });
  ASSERT_GE(count_of(events, 1), 1u);
  for (const auto& e : events) {
    if (const auto* p = std::get_if<Problem>(&e.value)) {
      EXPECT_EQ(p->problem, ovist_protocol::status::Problem{
                                ovist_protocol::status::Problem::AudioDeviceLost{"default output"}});
    }
  }
  EXPECT_EQ(count_of(events, 4), 0u);
  EXPECT_GE(count_of(events, 0), 2u);
  auto outcome = finish(*session);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_TRUE(outcome->eos);
}

// The capture's own sound server killed while both tracks capture (50 rounds in a row), or
// frozen, as a server that hangs or a client library deadlocked on the server's exit leaves a
// track: each round both tracks are reported lost and detached within 10 s, the video goes on
// and the capture stops cleanly.
TEST(CaptureSession, BothTracksGoWhenTheSoundServerIsKilledOrFrozenAndTheCaptureGoesOn) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  auto context = context_with({"x264enc"});
  const char* desktop = std::getenv("PULSE_SERVER");
  const std::string desktop_server = desktop ? desktop : "";
  using ovist_protocol::status::Problem;
  // The names a default output and a default microphone are reported under, the same texts
  // `TrackSourceDescriptions` checks.
  const std::set<std::string> both{"default output", "default microphone"};
  struct Case {
    const char* what;
    int signal;
    int rounds;
  };
  // A killed server closes its connections, which a client can notice. A stopped one keeps them
  // open and just falls silent, so the loss has to be recognised without a disconnect.
  for (const auto& c : {Case{"killed", SIGKILL, 50}, Case{"frozen", SIGSTOP, 2}}) {
    for (int round = 0; round < c.rounds && !HasFatalFailure(); ++round) {
      SCOPED_TRACE(fmt::format("server {}, round {}", c.what, round));
      // Each round has a server of its own, and its address goes into the environment before
      // `start`, so that the capture connects to it and not to the desktop's.
      ovist_capture::testing::PulseServer server;
      ASSERT_TRUE(server.running());
      ::setenv("PULSE_SERVER", server.address().c_str(), 1);
      Capture cap;
      auto config = cap.config(PrimaryMonitor{});
      config.max_height = 120;
      config.segment_length = MediaTime{1'000'000};
      auto session = start(*context, std::move(config));
      ASSERT_TRUE(session) << session.error().display();
      // Both tracks capture before the server goes.
      auto before = collect(*session, 20s, [](const auto& e) { return count_of(e, 0) >= 1; });
      ASSERT_GE(count_of(before, 0), 1u);
      // A track lost before the signal would make the timing below meaningless, so the round stops
      // here.
      ASSERT_EQ(count_of(before, 1), 0u);
      server.signal(c.signal);
      const auto gone = std::chrono::steady_clock::now();
      std::set<std::string> lost;
      std::optional<std::chrono::steady_clock::duration> all_lost_after;
      std::size_t sealed_since = 0, failed = 0;
      const auto until = gone + 30s;
      // Ends as soon as both tracks are lost and two segments have been sealed since; the 30 s
      // only bound a round that fails.
      while (std::chrono::steady_clock::now() < until && !(all_lost_after && sealed_since >= 2)) {
        while (auto e = session->events().try_recv()) {
          // The qualified name is the session's event; the plain `Problem` in this test is the
          // alias for the protocol's status type, which the event carries.
          if (const auto* p = std::get_if<session::Problem>(&e->value)) {
            if (const auto* device = p->problem.get<Problem::AudioDeviceLost>()) lost.insert(device->device);
            // The set folds repeated reports of one device into one entry. The time is taken once,
            // when the second name arrives, and later reports do not move it.
            if (!all_lost_after && lost == both) all_lost_after = std::chrono::steady_clock::now() - gone;
          }
          // Counts only segments sealed after both losses were seen. The first of them may still
          // hold footage from before, so two are required.
          if (e->value.index() == 0 && all_lost_after) ++sealed_since;
          if (e->value.index() == 4) ++failed;
        }
        std::this_thread::sleep_for(20ms);
      }
      EXPECT_EQ(lost, both);
      ASSERT_TRUE(all_lost_after);
      EXPECT_LT(*all_lost_after, 10s);
      EXPECT_GE(sealed_since, 2u) << "the video stopped with the sound";
      EXPECT_EQ(failed, 0u);
      auto outcome = finish(*session);
      ASSERT_TRUE(outcome) << outcome.error().display();
      EXPECT_TRUE(outcome->eos);
    }
  }
  ::setenv("PULSE_SERVER", desktop_server.c_str(), 1);
}

TEST(CaptureSession, TrackSourceDescriptions) {
  using S = audio::CaptureAudioSource;
  using M = audio::ProcessMatch;
  auto exe = [](const char* n) { return M{M::Executable{n}}; };
  struct Case {
    S source;
    std::string want;
  };
  // An unnamed device gives the default's name, and a named one its own. Application lists are
  // joined with ", " in the given order, and an empty list gives an empty text. Excluding nobody
  // amounts to the whole default output, so it is described as that.
  const Case cases[] = {
      {S{S::Output{}}, "default output"},
      {S{S::Output{"halvane_out.monitor"}}, "halvane_out.monitor"},
      {S{S::Microphone{}}, "default microphone"},
      {S{S::Microphone{"mic"}}, "mic"},
      {S{S::Apps{}}, ""},
      {S{S::Apps{{exe("Discord.exe"), exe("game")}}}, "Discord.exe, game"},
      {S{S::Apps{{M{M::Pid{4000000}}}}}, "process 4000000"},
      {S{S::AllExcept{}}, "default output"},
      {S{S::AllExcept{{exe("Discord.exe")}}}, "all audio except Discord.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(track_source_description(track("t", c.source)), c.want);
}

}  // namespace
}  // namespace ovist_capture::session
