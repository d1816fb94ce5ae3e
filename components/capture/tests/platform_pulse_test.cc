/*
 * Runs the audio capture and session code against a live PulseAudio server, with player processes
 * sounding tones of 440 and 1000 Hz. A test waits until the server lists its players, records a
 * capture into mono samples, and compares the power of the two tones to tell whose sound was
 * taken. Stream counts are checked as players start and stop, and a corked stream of the test
 * process stands for a session that exists without playing. Server state changes asynchronously,
 * so the tests poll for it with a limit before they judge. PULSE_SERVER is shared by the whole
 * process, so a test that points it elsewhere puts it back.
 */
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "capture/platform/audio_programs.h"
#include "capture/platform/audio_sessions.h"
#include "capture/platform/processes.h"
#include "capture/platform/pulse.h"
#include "capture/platform/pulse_process_capture.h"
#include "support/desktop.h"

namespace ovist_capture::platform {
namespace {

using ovist_capture::testing::TestWindow;
using ovist_capture::testing::TonePlayer;
using namespace std::chrono_literals;

// Relative strength of one frequency in mono samples (Goertzel).
// The power of one frequency, averaged over blocks of 20 ms: a dropout of the loaded test server
// breaks the tone's phase, which one sum over the whole recording would count as silence.
double tone_power(const std::vector<float>& mono, double hz, double rate = 48000) {
  const double w = 2 * std::numbers::pi * hz / rate;
  const double coeff = 2 * std::cos(w);
  // 960 samples at 48000 Hz, which hold 20 whole periods of 1000 Hz and 8.8 of 440 Hz, enough to
  // keep the two tones apart.
  const auto block = static_cast<std::size_t>(rate / 50);
  double total = 0;
  std::size_t blocks = 0;
  // A tail shorter than a block is left out. The filter state starts from zero in each block, so a
  // phase break spoils only the block it falls in.
  for (std::size_t start = 0; start + block <= mono.size(); start += block, ++blocks) {
    double s1 = 0, s2 = 0;
    for (std::size_t i = start; i < start + block; ++i) {
      const double s = mono[i] + coeff * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    // Dividing by the squared block length makes the result independent of it: a steady sine of
    // amplitude A gives about A * A / 4, so the tests' floor of 1e-3 is an amplitude near 0.06.
    total += (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (static_cast<double>(block) * static_cast<double>(block));
  }
  // A recording shorter than one block has power 0, which fails the tests' lower limits instead of
  // dividing by zero.
  return blocks == 0 ? 0 : total / static_cast<double>(blocks);
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The predicate runs at least once, and the limit is looked at only after it has failed, so a
  // slow predicate can overrun the limit by its own running time.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool has_sink_input_of(pid_t pid) {
  auto client = PulseClient::connect("test");
  // A failed connection or query counts as "not there yet", so a caller inside wait_for simply
  // tries again.
  if (!client) return false;
  auto inputs = client->sink_inputs();
  if (!inputs) return false;
  return std::any_of(inputs->begin(), inputs->end(),
                     [&](const auto& i) { return i.pid == static_cast<std::uint32_t>(pid); });
}

// Records `length` of a capture and gives it as mono samples; with `after_sound`, from the first
// chunk that is not silent (a sink that ran at a long latency before the monitor stream came
// delivers its first monitored audio up to 2 s late), giving up after 5 s.
std::vector<float> record(ProcessAudioCapture& capture, std::chrono::milliseconds length, bool after_sound = false) {
  std::vector<float> mono;
  // With after_sound this is first the time to give up; once sound is heard it is set anew to give
  // the full length from that moment.
  auto until = std::chrono::steady_clock::now() + (after_sound ? 5s : length);
  bool heard = !after_sound;
  while (std::chrono::steady_clock::now() < until) {
    if (!heard) {
      // While nothing was heard the samples are cleared on every pass, so this looks only at what
      // the last pump brought. That batch is dropped even when it holds the first sound, and the
      // recording begins with the next pump.
      heard = std::any_of(mono.begin(), mono.end(), [](float x) { return x != 0.0F; });
      if (heard) {
        mono.clear();
        until = std::chrono::steady_clock::now() + length;
      } else {
        mono.clear();
      }
    }
    // Samples are interleaved stereo: frame i is at 2 * i and 2 * i + 1, and the mean of the two
    // becomes one mono sample.
    auto pumped = capture.pump(100ms, [&](const ProcessAudioChunk& chunk) {
      for (std::size_t i = 0; i < chunk.frames; ++i) mono.push_back((chunk.samples[2 * i] + chunk.samples[2 * i + 1]) / 2);
    });
    // A failed pump marks the test as failed but does not end it; the caller gets the samples
    // gathered so far.
    EXPECT_TRUE(pumped) << pumped.error();
    if (!pumped) break;
  }
  return mono;
}

TEST(PulseClient, ServerSinksAndSinkInputs) {
  auto client = PulseClient::connect("halvane-test");
  ASSERT_TRUE(client) << client.error();
  auto server = client->server_info();
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(server->default_sink, "halvane_out");
  auto sinks = client->sinks();
  ASSERT_TRUE(sinks);
  ASSERT_EQ(sinks->size(), 1u);
  EXPECT_EQ((*sinks)[0].monitor_source, "halvane_out.monitor");
  auto sources = client->sources();
  ASSERT_TRUE(sources);
  EXPECT_TRUE(std::any_of(sources->begin(), sources->end(), [](const auto& s) { return s.is_monitor; }));

  TonePlayer tone(440);
  EXPECT_TRUE(wait_for([&] { return has_sink_input_of(tone.pid()); }));

  const std::string saved = getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/socket", 1);
  auto none = PulseClient::connect("halvane-test");
  // Put back before the assertion, which would leave the test on failure and let the dead address
  // reach whatever runs next in this process.
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("connecting to the PulseAudio server"), std::string::npos) << none.error();

  // The whole text must be a number: "42a" gives nothing rather than 42.
  EXPECT_EQ(parse_process_id("4242"), 4242u);
  EXPECT_EQ(parse_process_id("42a"), std::nullopt);
  EXPECT_EQ(parse_process_id(""), std::nullopt);
  EXPECT_EQ(parse_process_id(nullptr), std::nullopt);
}

TEST(ProcessAudioCapture, IncludeAndExcludeOneTree) {
  TonePlayer low(440);
  TonePlayer high(1000);
  // Both streams must exist before the captures open, because the stream counts are checked
  // straight after opening.
  ASSERT_TRUE(wait_for([&] { return has_sink_input_of(low.pid()) && has_sink_input_of(high.pid()); }));

  auto include = ProcessAudioCapture::open({.exclude = false, .pid = static_cast<std::uint32_t>(low.pid())}, 3s);
  ASSERT_TRUE(include) << include.error();
  auto exclude = ProcessAudioCapture::open({.exclude = true, .pid = static_cast<std::uint32_t>(low.pid())}, 3s);
  ASSERT_TRUE(exclude) << exclude.error();
  EXPECT_EQ(include->stream_count(), 1u);
  EXPECT_EQ(exclude->stream_count(), 1u);

  std::vector<float> included, excluded;
  // The two captures are recorded at the same time, so both are judged on the same stretch of
  // playback. The join must come before excluded is read.
  std::thread other([&] { excluded = record(*exclude, 2000ms, true); });
  included = record(*include, 2000ms, true);
  other.join();
  // About 2 s of audio each, on a steady clock. The first monitored audio can be a short burst
  // ahead of the steady stream, so the last second is judged.
  EXPECT_NEAR(static_cast<double>(included.size()), 96000, 96000 * 0.15);
  // 2 s at 48000 Hz are 96000 samples; 15 percent allows 14400 either way.
  EXPECT_NEAR(static_cast<double>(excluded.size()), 96000, 96000 * 0.15);
  auto last_second = [](std::vector<float>& mono) {
    if (mono.size() > 48000) mono.erase(mono.begin(), mono.end() - 48000);
  };
  last_second(included);
  last_second(excluded);
  // A factor of 100 in power is a factor of 10 in amplitude. The ratio alone could be met by faint
  // noise, so the wanted tone must also pass an absolute floor.
  EXPECT_GT(tone_power(included, 440), 100 * tone_power(included, 1000));
  EXPECT_GT(tone_power(excluded, 1000), 100 * tone_power(excluded, 440));
  EXPECT_GT(tone_power(included, 440), 1e-3);
  EXPECT_GT(tone_power(excluded, 1000), 1e-3);
}

TEST(ProcessAudioCapture, FollowsStreamsAsTheyComeAndGo) {
  // Everything on the default output but a process that does not exist.
  auto everything = ProcessAudioCapture::open({.exclude = true, .pid = 0x7ffffff0}, 3s);
  ASSERT_TRUE(everything) << everything.error();
  EXPECT_EQ(everything->stream_count(), 0u);
  auto silent = record(*everything, 300ms);
  // Silence must arrive as zero samples, not as no samples; without this check the next one would
  // pass on an empty recording.
  EXPECT_FALSE(silent.empty());
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float x) { return x == 0.0F; }));
  // Pumps the capture between looks at its stream count and throws the audio away.
  auto settle = [](ProcessAudioCapture& c, std::size_t streams) {
    return wait_for([&] {
      (void)c.pump(20ms, [](const ProcessAudioChunk&) {});
      return c.stream_count() == streams;
    });
  };

  ASSERT_EQ(ovist_capture::testing::run_command({"pactl", "load-module", "module-null-sink", "sink_name=other"}).status,
            0);
  // This process's tree: its players on every sink.
  auto mine = ProcessAudioCapture::open({.exclude = false, .pid = static_cast<std::uint32_t>(getpid())}, 3s);
  ASSERT_TRUE(mine);
  {
    TonePlayer here(1000);
    EXPECT_TRUE(settle(*everything, 1));
    // As above: the first monitored audio can be a short burst, so the last second is judged.
    auto heard = record(*everything, 1500ms, true);
    if (heard.size() > 48000) heard.erase(heard.begin(), heard.end() - 48000);
    EXPECT_GT(tone_power(heard, 1000), 1e-3);

    TonePlayer elsewhere(440, 60s, "other");
    EXPECT_TRUE(settle(*mine, 2));
    // The default output only: the player on the other sink is not recorded.
    std::this_thread::sleep_for(300ms);
    // The count is already 1, so this returns at once if nothing changed; the pause before it is
    // what gives a wrongly followed stream time to show up.
    EXPECT_TRUE(settle(*everything, 1));
    here.stop();
    // The same stop takes one stream from each capture: from 1 to 0 on the default output, from 2
    // to 1 for this process's tree.
    EXPECT_TRUE(settle(*everything, 0));
    EXPECT_TRUE(settle(*mine, 1));
  }
  // The second player ended with the block above, so the tree has no stream left.
  EXPECT_TRUE(settle(*mine, 0));
}

TEST(ProcessAudioCapture, ServerGoneEndsTheCapture) {
  auto capture = ProcessAudioCapture::open({.exclude = true, .pid = 1}, 3s);
  ASSERT_TRUE(capture);
  ASSERT_EQ(ovist_capture::testing::run_command({"pactl", "exit"}).status, 0);
  // Starts as a success and lives outside the predicate, so the error that ended the wait can
  // still be read afterwards.
  std::expected<void, std::string> pumped;
  ASSERT_TRUE(wait_for([&] {
    pumped = capture->pump(50ms, [](const ProcessAudioChunk&) {});
    return !pumped;
  }));
  EXPECT_FALSE(pumped.error().empty());
  EXPECT_FALSE(ProcessAudioCapture::open({.exclude = false, .pid = 1}, 1s));
}

// A playback stream of this process, corked from the start (an idle session).
class CorkedStream {
 public:
  // The loop runs on its own thread, so each call on the context or stream is made under the
  // loop's lock.
  CorkedStream() {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "corked");
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    // The lock is released for the wait: while it is held the loop's thread cannot process events,
    // and the context would never become ready. A stream can be connected only on a ready context.
    pa_threaded_mainloop_unlock(loop_);
    wait_for([&] { return state() == PA_CONTEXT_READY; });
    pa_threaded_mainloop_lock(loop_);
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    stream_ = pa_stream_new(context_, "idle", &spec, nullptr);
    // Corked from the start, the stream gets a sink input on the server but plays nothing.
    pa_stream_connect_playback(stream_, nullptr, nullptr, PA_STREAM_START_CORKED, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop_);
  }
  ~CorkedStream() {
    // The stream goes before the context it belongs to, all under the lock. The lock must be
    // released before the stop, which waits for the loop's thread to end and would otherwise hang.
    pa_threaded_mainloop_lock(loop_);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

 private:
  pa_context_state_t state() {
    pa_threaded_mainloop_lock(loop_);
    auto s = pa_context_get_state(context_);
    pa_threaded_mainloop_unlock(loop_);
    return s;
  }
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

TEST(AudioSessions, ActiveAndIdleSinkInputs) {
  const auto self = static_cast<std::uint32_t>(getpid());
  auto active = [](SessionState s) { return s == SessionState::Active; };
  auto not_expired = [](SessionState s) { return s != SessionState::Expired; };
  CorkedStream idle;
  TonePlayer first(440);
  TonePlayer second(1000);
  const auto a = static_cast<std::uint32_t>(first.pid());
  const auto b = static_cast<std::uint32_t>(second.pid());
  // Three processes: this one through its corked stream, and the two players.
  ASSERT_TRUE(wait_for([&] { return audio_session_pids(not_expired).size() == 3; }));
  std::vector<std::uint32_t> all{self, a, b};
  // The result is compared in ascending order of process id, which need not be the order in which
  // the players started.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(audio_session_pids(not_expired), all);
  std::vector<std::uint32_t> playing{a, b};
  std::sort(playing.begin(), playing.end());
  // The corked stream's process is missing here but present above: idle is neither Active nor
  // Expired.
  EXPECT_EQ(audio_session_pids(active), playing);

  const std::string saved = getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/socket", 1);
  // An unreachable server gives an empty list, not an error.
  EXPECT_TRUE(audio_session_pids(not_expired).empty());
  setenv("PULSE_SERVER", saved.c_str(), 1);
}

TEST(AudioPrograms, MarksWindowsAndPlayingProcesses) {
  auto window = TestWindow::open({.title = "program window"});
  TonePlayer tone(440);
  CorkedStream idle;  // this process: never listed
  ASSERT_TRUE(wait_for([&] { return has_sink_input_of(tone.pid()); }));
  const auto programs = list_audio_programs();
  // Gives end() for a process that is not listed, which the checks below use both ways.
  auto find = [&](pid_t pid) {
    return std::find_if(programs.begin(), programs.end(),
                        [&](const auto& p) { return p.pid == static_cast<std::uint32_t>(pid); });
  };
  auto w = find(window.pid());
  ASSERT_NE(w, programs.end());
  EXPECT_TRUE(w->has_window);
  EXPECT_FALSE(w->playing_audio);
  EXPECT_EQ(w->exe, "capture_test_window");
  EXPECT_EQ(w->path, (ovist_capture::testing::test_binary_dir() / "capture_test_window").string());
  auto t = find(tone.pid());
  ASSERT_NE(t, programs.end());
  EXPECT_TRUE(t->playing_audio);
  EXPECT_FALSE(t->has_window);
  // paplay is a link to pacat: the image is the link's target
  const auto image = std::filesystem::canonical("/proc/" + std::to_string(tone.pid()) + "/exe");
  EXPECT_EQ(t->exe, image.filename().string());
  EXPECT_EQ(t->path, image.string());
  EXPECT_EQ(find(getpid()), programs.end());
  // The parent (the test desktop's shell) has neither mark, so no path.
  auto parent = find(getppid());
  ASSERT_NE(parent, programs.end());
  EXPECT_FALSE(parent->has_window || parent->playing_audio);
  // A path is given for the window's and the player's process above, but not for a listed process
  // with neither mark.
  EXPECT_EQ(parent->path, std::nullopt);
  EXPECT_EQ(find(0), programs.end());
}

}  // namespace
}  // namespace ovist_capture::platform
