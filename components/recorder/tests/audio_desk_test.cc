// The audio desk over a backend fake and a hand-moved clock: when the meter opens, closes and
// reopens (watchers, capture holds, failed opens, track changes), the test requests and their
// refusals, the events clients see, which test file is kept, and the tests folder at start.
#include "recorder/audio_desk/audio_desk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "support/captured_log.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "runtime/watch.h"
#include "temp_dir.h"
#include "test_support.h"

namespace ovist_recorder::audio_desk {

using ovist_runtime::testing::CapturedLog;
namespace {

using ovist_runtime::Task;
using std::chrono::milliseconds;
namespace st = ovist_protocol::status;
namespace se = ovist_protocol::settings;
using Clock = DeskClock::Clock;

// The desk works on the runtime's threads, so effects that no reply confirms are waited for here
// instead of being checked at once.
bool eventually(const std::function<bool()>& done) {
  return ovist_runtime::testing::wait_until(done, milliseconds(1));
}

// Time moves only when the test says so.
class ManualClock final : public DeskClock {
 public:
  // The channel comes as one pair, so this constructor hands it to the private one, which moves
  // each half into its member. Time starts one hour after the clock's epoch.
  ManualClock() : ManualClock(ovist_runtime::watch::channel(Clock::time_point{} + std::chrono::hours(1))) {}
  // The current time is simply the last value in the watch channel, so the value that is read and
  // the signal that wakes sleepers can't disagree.
  Clock::time_point now() const override { return *rx_.borrow(); }
  Task<void> sleep_until(Clock::time_point t) const override {
    // Each sleeper works on its own copy of the receiver, because a receiver remembers which value
    // it has already seen.
    auto rx = rx_;
    for (;;) {
      // Reading also marks the value as seen, so an advance that lands between this check and
      // changed() still wakes the sleeper. With a deadline 1500 ms away, an advance of 1499 ms
      // goes round the loop again and 1 ms more returns.
      if (*rx.borrow_and_update() >= t) co_return;
      auto changed = co_await rx.changed();
      // Once the sender is gone, changed() fails at once each time. The long sleep stops the loop
      // from spinning until the task is dropped.
      if (!changed) co_await ovist_runtime::time::sleep(std::chrono::hours(24));
    }
  }
  void advance(Clock::duration d) {
    // The lock makes reading the time, adding and sending one step, so two advances at once add up
    // instead of one overwriting the other.
    std::lock_guard lk(m_);
    tx_.send(now() + d);
  }

 private:
  explicit ManualClock(std::pair<ovist_runtime::watch::Sender<Clock::time_point>,
                                 ovist_runtime::watch::Receiver<Clock::time_point>> ch)
      : tx_(std::move(ch.first)), rx_(std::move(ch.second)) {}
  std::mutex m_;
  ovist_runtime::watch::Sender<Clock::time_point> tx_;
  ovist_runtime::watch::Receiver<Clock::time_point> rx_;
};

// The desk's media backend: meters that can be refused and watched, tests the test finishes.
class DeskBackend final : public media::MediaBackend {
 public:
  // `request` is what the desk asked for; `finish` is the test's end of the channel that
  // start_audio_test() waits on.
  struct Test {
    media::AudioTestRequest request;
    ovist_runtime::oneshot::Sender<media::MediaResult<media::AudioTestOutput>> finish;
  };

  // Counts only the opens that succeeded; refused ones are not included. That makes `opens -
  // closes` the number of meters alive.
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<int> refuse_opens{0};  // this many opens fail
  // Recordings dropped before they ended; shared, as a dropped recording may outlive the fake.
  std::shared_ptr<std::atomic<int>> dropped = std::make_shared<std::atomic<int>>(0);
  int tests_dropped() const { return dropped->load(); }

  int open_now() const { return opens - closes; }
  std::vector<std::pair<std::string, double>> gains() {
    std::lock_guard lk(m_);
    return gains_;
  }
  std::vector<media::MeterTrack> meter_tracks() {
    std::lock_guard lk(m_);
    return meter_tracks_;
  }
  std::size_t tests_started() {
    std::lock_guard lk(m_);
    return tests_.size();
  }
  // Moves the entry out but leaves its slot in the list, so later indices and tests_started() stay
  // the same. The caller now owns `finish`: letting it go without a send ends the recording as
  // "test abandoned".
  Test take_test(std::size_t i) {
    std::lock_guard lk(m_);
    return std::move(tests_.at(i));
  }

  Task<media::RuntimeEncoders> runtime_info() override { co_return media::RuntimeEncoders{}; }
  Task<std::vector<st::GpuInfo>> gpus() override { co_return std::vector<st::GpuInfo>{}; }
  Task<std::optional<st::MediaRuntime>> media_runtime() override { co_return std::nullopt; }
  Task<media::MediaResult<st::CaptureDevices>> capture_devices() override { co_return st::CaptureDevices{}; }
  Task<media::MediaResult<std::vector<st::MonitorInfo>>> monitors() override {
    co_return std::vector<st::MonitorInfo>{};
  }
  Task<media::MediaResult<media::StartedCapture>> start_capture(media::CaptureConfig) override {
    co_return std::unexpected(media::not_available("capture"));
  }
  Task<media::MediaResult<media::JobOutput>> run_job(media::JobRequest, media::ProgressReporter) override {
    co_return std::unexpected(media::not_available("jobs"));
  }
  Task<media::MediaResult<std::unique_ptr<media::MeterHandle>>> open_meter(std::vector<media::MeterTrack> tracks,
                                                                          media::levels::LevelsPublisher) override {
    // The refusal comes before anything is recorded, so a failed open leaves `opens` and the
    // stored tracks untouched. Each refusal uses up one of the planned failures.
    if (refuse_opens > 0) {
      --refuse_opens;
      co_return std::unexpected(media::MediaError::other("no such device"));
    }
    {
      std::lock_guard lk(m_);
      meter_tracks_ = std::move(tracks);
    }
    ++opens;
    co_return std::make_unique<Meter>(this);
  }
  Task<media::MediaResult<media::AudioTestOutput>> start_audio_test(media::AudioTestRequest request) override {
    // The test is listed together with the sender that will end it, and the coroutine then waits
    // on the receiver. The recording thus lasts until the test sends an outcome, lets the sender
    // go, or the desk drops the task.
    auto slot = ovist_runtime::oneshot::channel<media::MediaResult<media::AudioTestOutput>>();
    auto rx = std::move(slot.second);
    {
      std::lock_guard lk(m_);
      tests_.push_back(Test{std::move(request), std::move(slot.first)});
    }
    // Detects cancellation: when the desk drops the recording while it waits below, the
    // coroutine's locals are destroyed with `done` still false, and the count rises. It holds its
    // own share of the counter, so it needs no backend at that point.
    struct Drop {
      std::shared_ptr<std::atomic<int>> count;
      bool done = false;
      ~Drop() {
        if (!done) ++*count;
      }
    } drop{dropped};
    auto got = co_await rx.recv();
    // Set as soon as the wait returns, so an abandoned test counts as ended, not as dropped.
    drop.done = true;
    if (!got) co_return std::unexpected(media::MediaError::other("test abandoned"));
    co_return std::move(*got);
  }

 private:
  struct Meter final : media::MeterHandle {
    explicit Meter(DeskBackend* owner) : b(owner) {}
    // Destroying the handle is the close; the desk has no other call for it here. The meter keeps
    // a plain pointer, so the backend has to outlive its meters.
    ~Meter() override { ++b->closes; }
    // Gains are recorded in call order, which lets a test see exactly which tracks were touched.
    void set_gain(std::string_view id, double gain) override {
      std::lock_guard lk(b->m_);
      b->gains_.emplace_back(std::string(id), gain);
    }
    DeskBackend* b;
  };
  std::mutex m_;
  std::vector<std::pair<std::string, double>> gains_;  // m_
  std::vector<media::MeterTrack> meter_tracks_;        // m_
  std::vector<Test> tests_;                            // m_
};

media::MeterTrack track(std::string id, se::AudioTrackSource source = se::AudioTrackSource(se::AudioTrackSource::Game{}),
                        float gain = 1.0f, std::string name = "Game") {
  return media::MeterTrack{.id = std::move(id), .gain = gain, .name = std::move(name), .source = std::move(source)};
}

se::AudioTrackSource mic() { return se::AudioTrackSource(se::MicrophoneSource{}); }

AudioTestTarget mix() { return AudioTestTarget(AudioTestTarget::Mix{}); }
AudioTestTarget of_track(std::string id) {
  return AudioTestTarget(AudioTestTarget::Track{ovist_protocol::AudioTrackId{std::move(id)}});
}

class AudioDeskTest : public ::testing::Test {
 protected:
  // Only the path is set; the folder is not created here, so most tests start a desk without one.
  AudioDeskTest() : tests_dir_(tmp_.path() / "audio-tests") {}

  AudioDesk& open_desk() {
    // emplace() destroys a desk that is still there before it stores the new one, but only after
    // start() has already run for the new one.
    desk_.emplace(start(rt_.executor(), backend_, bus_, tests_dir_, clock_));
    return *desk_;
  }
  // Every command sent before has been handled and its meter step taken.
  void settle() {
    // No test has this fresh id, so the request is refused and changes nothing. Waiting for the
    // refusal is the point: it is the barrier after which earlier commands can be checked.
    auto r = rt_.block_on(desk_->stop_test(AudioTestId::generate()));
    ASSERT_FALSE(r);
  }
  // A new list of sources keeps the meter closed for 300 ms; let that pass.
  void use_tracks(std::vector<media::MeterTrack> tracks) {
    // The desk has to take in the list before the clock moves. Otherwise it could start its 300 ms
    // after the advance, and the meter would stay closed with the time standing still.
    desk_->set_tracks(std::move(tracks));
    settle();
    clock_->advance(kReopenDelay);
  }
  TestReply start_test(AudioTestTarget target) { return rt_.block_on(desk_->start_test(std::move(target))); }
  TestReply stop_test(AudioTestId id) { return rt_.block_on(desk_->stop_test(id)); }
  // Takes what has arrived since the last call and adds it to `seen_`, so the result is the whole
  // history and index 0 is the first test event since the fixture was built. Other kinds of event
  // are dropped.
  std::vector<st::AudioTest> published() {
    for (;;) {
      auto e = events_.try_next();
      if (!e) break;
      if (const auto* t = e->get<st::DaemonEventKinds::AudioTestUpdated>()) seen_.push_back(t->test);
    }
    return seen_;
  }
  void finish(std::size_t i, media::MediaResult<media::AudioTestOutput> outcome) {
    // The desk answers a start before the backend necessarily has the request, so the entry may
    // not be there yet.
    ASSERT_TRUE(eventually([&] { return backend_->tests_started() > i; }));
    auto t = backend_->take_test(i);
    (void)t.finish.send(std::move(outcome));
  }
  std::filesystem::path write_file(const std::filesystem::path& p) {
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is returned. Its content doesn't matter; the tests look at whether it exists.
    std::ofstream(p) << "RIFF";
    return p;
  }

  testing::TempDir tmp_;
  std::filesystem::path tests_dir_;
  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  std::shared_ptr<DeskBackend> backend_ = std::make_shared<DeskBackend>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  events::EventStream bus_;
  // Subscribed while the fixture is built, before any desk exists, so the first event is not
  // missed.
  events::EventSubscription events_ = bus_.subscribe();
  std::vector<st::AudioTest> seen_;
  // Declared last and so destroyed first, while the runtime, backend, clock and event stream it
  // was given are still there.
  std::optional<AudioDesk> desk_;
};

TEST_F(AudioDeskTest, TheMeterRunsWhileWatchedAndClosesOneAndAHalfSecondsAfterTheLastWatcher) {
  auto& desk = open_desk();
  use_tracks({track("game")});
  settle();
  // The tracks are known and the reopen delay has passed, yet without a watcher nothing may open.
  EXPECT_EQ(backend_->opens, 0);

  std::optional<LevelSubscription> first = desk.subscribe_levels();
  ASSERT_TRUE(eventually([&] { return backend_->open_now() == 1; }));
  EXPECT_EQ(backend_->meter_tracks(), (std::vector<media::MeterTrack>{track("game")}));

  // A watcher that comes back within the grace keeps the same meter.
  first.reset();
  // Lets the desk notice the departure at the present time, so that the grace is counted from here
  // and not from a moment after the advance.
  settle();
  clock_->advance(milliseconds(1000));
  std::optional<LevelSubscription> second = desk.subscribe_levels();
  settle();
  // Now 2000 ms after the first watcher left, past the 1500 ms grace. The meter must still be the
  // first one, because the second watcher arrived at 1000 ms and cancelled the closing.
  clock_->advance(milliseconds(1000));
  settle();
  EXPECT_EQ(backend_->opens, 1);
  EXPECT_EQ(backend_->open_now(), 1);

  second.reset();
  settle();
  // The two sides of the limit: at 1499 ms the meter is still open, and the one millisecond below
  // makes it 1500 and closes it.
  clock_->advance(milliseconds(1499));
  settle();
  EXPECT_EQ(backend_->open_now(), 1);
  clock_->advance(milliseconds(1));
  EXPECT_TRUE(eventually([&] { return backend_->open_now() == 0; }));
  EXPECT_EQ(backend_->opens, 1);
}

TEST_F(AudioDeskTest, ACaptureHoldClosesTheMeterAndItsReleaseReopensIt) {
  auto& desk = open_desk();
  use_tracks({track("game")});
  const auto watching = desk.subscribe_levels();
  ASSERT_TRUE(eventually([&] { return backend_->open_now() == 1; }));

  // The meter has to close although a watcher is still there, and without the clock moving: a hold
  // gets no grace.
  std::optional<media::levels::LevelsPublisher> held = desk.hold_meter();
  ASSERT_TRUE(eventually([&] { return backend_->open_now() == 0; }));
  // Copies of the held publisher share one lease.
  auto copy = *held;
  // Only one of two copies goes, so the lease is still held and the meter must stay closed.
  held.reset();
  settle();
  EXPECT_EQ(backend_->open_now(), 0);
  { auto gone = std::move(copy); }
  // A second open is required, so this is a new meter. The clock has not moved since the hold, so
  // the release reopens it without a delay.
  EXPECT_TRUE(eventually([&] { return backend_->open_now() == 1 && backend_->opens == 2; }));
}

TEST_F(AudioDeskTest, NoTracksNoMeter) {
  auto& desk = open_desk();
  const auto watching = desk.subscribe_levels();
  settle();
  // Ten seconds exceed the grace, the reopen delay and the retry delay, so none of these timers
  // may open a meter without tracks.
  clock_->advance(std::chrono::seconds(10));
  settle();
  EXPECT_EQ(backend_->opens, 0);
  use_tracks({track("game")});
  EXPECT_TRUE(eventually([&] { return backend_->open_now() == 1; }));
  // An empty list closes the meter at once, with the watcher still present and the clock standing
  // still.
  desk.set_tracks({});
  EXPECT_TRUE(eventually([&] { return backend_->open_now() == 0; }));
}

TEST_F(AudioDeskTest, AFailedOpenWarnsOnceAndIsRetriedFiveSecondsLater) {
  CapturedLog log("warn");
  // Set before the desk runs, so the first open is the one that fails and the next one succeeds.
  backend_->refuse_opens = 1;
  auto& desk = open_desk();
  use_tracks({track("game")});
  const auto watching = desk.subscribe_levels();
  ASSERT_TRUE(eventually([&] { return !log.with("cannot open the audio meter").empty(); }));
  settle();
  EXPECT_EQ(backend_->opens, 0);
  const auto warned = log.with("cannot open the audio meter");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("WARN ovist_recorder::audio_desk: cannot open the audio meter error=\"no such device\""),
            std::string::npos)
      << warned[0];

  // Other passes in between do not retry it.
  desk.set_tracks({track("game", se::AudioTrackSource(se::AudioTrackSource::Game{}), 1.0f, "Renamed")});
  // 4999 ms after the failure nothing may have happened; the next millisecond completes the five
  // seconds and the open succeeds.
  clock_->advance(milliseconds(4999));
  settle();
  EXPECT_EQ(backend_->opens, 0);
  clock_->advance(milliseconds(1));
  EXPECT_TRUE(eventually([&] { return backend_->open_now() == 1; }));
  EXPECT_EQ(log.with("cannot open the audio meter").size(), 1u);
}

TEST_F(AudioDeskTest, GainChangesApplyLiveAndSourceChangesReopenAfter300Ms) {
  CapturedLog log("debug");
  auto& desk = open_desk();
  use_tracks({track("game"), track("mic", mic())});
  const auto watching = desk.subscribe_levels();
  ASSERT_TRUE(eventually([&] { return backend_->open_now() == 1; }));

  // Name and gain only: the meter stays, the gain is set on it.
  desk.set_tracks({track("game", se::AudioTrackSource(se::AudioTrackSource::Game{}), 0.5f, "Spiel"), track("mic", mic())});
  settle();
  EXPECT_EQ(backend_->opens, 1);
  EXPECT_EQ(backend_->open_now(), 1);
  // One entry only: the microphone's gain did not change, so it must not be set again.
  EXPECT_EQ(backend_->gains(), (std::vector<std::pair<std::string, double>>{{"game", 0.5}}));
  // The renamed list is the one the tests follow.
  ASSERT_TRUE(start_test(of_track("game")));
  ASSERT_TRUE(eventually([&] { return backend_->tests_started() == 1; }));
  // The request carries the new name although the meter was never reopened. The taken test is a
  // temporary, so its sender goes away here and the recording ends as abandoned.
  EXPECT_EQ(backend_->take_test(0).request.tracks.at(0).name, "Spiel");

  // Another source: closed at once, opened again no earlier than 300 ms later.
  desk.set_tracks({track("game"), track("mic", se::AudioTrackSource(se::MicrophoneSource{"usb"}))});
  settle();
  EXPECT_EQ(backend_->open_now(), 0);
  EXPECT_EQ(log.with("audio tracks changed; reopening the meter").size(), 1u);
  // Counted from the change: closed at 299 ms, open again at 300 ms as a second meter with the new
  // source.
  clock_->advance(milliseconds(299));
  settle();
  EXPECT_EQ(backend_->open_now(), 0);
  clock_->advance(milliseconds(1));
  EXPECT_TRUE(eventually([&] { return backend_->open_now() == 1 && backend_->opens == 2; }));
  EXPECT_EQ(backend_->meter_tracks().at(1).source, se::AudioTrackSource(se::MicrophoneSource{"usb"}));
}

TEST_F(AudioDeskTest, RequestsThatCannotStartOrStopAreRefused) {
  auto& desk = open_desk();
  auto none = start_test(mix());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), CommandError::bad_request("no audio track is enabled"));

  desk.set_tracks({track("game")});
  auto running = start_test(mix());
  ASSERT_TRUE(running);
  EXPECT_EQ(running->length, st::kMixTestLength);
  // The target is checked before the running test is touched, so a refused request must not cost
  // the user the recording in progress.
  auto unknown = start_test(of_track("x"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), CommandError::bad_request("audio track x is not enabled"));
  // The refusal left the running test alone.
  EXPECT_EQ(backend_->tests_started(), 1u);
  EXPECT_EQ(backend_->tests_dropped(), 0);
  // One event, the start of the mix test: refusals are answered to the caller and publish nothing.
  EXPECT_EQ(published().size(), 1u);

  const auto other = AudioTestId::generate();
  auto stopped = stop_test(other);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), CommandError::not_found(fmt::format("audio test {} is not recording", other.to_string())));

  auto ended = stop_test(running->id);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->state.is<st::AudioTestState::Stopped>());
  // The reply says "stopped" first; the recording itself is dropped a little later, so the drop is
  // waited for.
  EXPECT_TRUE(eventually([&] { return backend_->tests_dropped() == 1; }));
  // A stopped test is not recording any more.
  auto again = stop_test(running->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ovist_protocol::api::CommandErrorKind::not_found);
}

TEST_F(AudioDeskTest, ASecondTestStopsTheFirstAndItsLateOutcomeOnlyDeletesItsFile) {
  auto& desk = open_desk();
  desk.set_tracks({track("game"), track("mic", mic())});
  auto first = start_test(of_track("mic"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->length, st::kTrackTestLength);
  ASSERT_TRUE(eventually([&] { return backend_->tests_started() == 1; }));
  auto first_test = backend_->take_test(0);
  // The desk hands over a path without an extension, and the backend's output names the real file,
  // here the same path with .m4a added.
  EXPECT_EQ(first_test.request.path, tests_dir_ / first->id.to_string());
  ASSERT_EQ(first_test.request.tracks.size(), 1u);
  EXPECT_EQ(first_test.request.tracks[0].id, "mic");
  // Its outcome is already on its way when the second test starts.
  const auto first_file = write_file(tests_dir_ / (first->id.to_string() + ".m4a"));
  (void)first_test.finish.send(media::AudioTestOutput{first_file, ovist_protocol::MediaTime{5'000'000}});
  auto second = start_test(mix());
  ASSERT_TRUE(second);

  // The file has to go in both orders: a test that became ready loses it when the second one
  // starts, and one that was stopped has it deleted when its outcome comes in.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(first_file); }));
  settle();
  const auto seen = published();
  // Both orders give three events: the first test's start, its single end, and the second test's
  // start. A late outcome must not add a fourth.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, first->id);
  EXPECT_TRUE(seen[0].state.is<st::AudioTestState::Recording>());
  // Either the first test finished before the second came, or the second stopped it.
  EXPECT_EQ(seen[1].id, first->id);
  EXPECT_TRUE(seen[1].state.is<st::AudioTestState::Stopped>() || seen[1].state.is<st::AudioTestState::Ready>());
  EXPECT_EQ(seen.back().id, second->id);
  EXPECT_TRUE(seen.back().state.is<st::AudioTestState::Recording>());
  EXPECT_EQ(desk.test_file(first->id), std::nullopt);
}

TEST_F(AudioDeskTest, ASecondTestPublishesStoppedThenRecording) {
  auto& desk = open_desk();
  desk.set_tracks({track("game")});
  auto first = start_test(mix());
  auto second = start_test(of_track("game"));
  ASSERT_TRUE(first && second);
  // No outcome is ever sent for the first test, so unlike above there is no race: it can only be
  // stopped, and its recording is dropped.
  EXPECT_TRUE(eventually([&] { return backend_->tests_dropped() == 1; }));
  const auto seen = published();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].id, first->id);
  EXPECT_TRUE(seen[1].state.is<st::AudioTestState::Stopped>());
  EXPECT_EQ(seen[2].id, second->id);
  EXPECT_TRUE(seen[2].state.is<st::AudioTestState::Recording>());
  // The caller's reply and the published event describe the same test state, so a client may use
  // either.
  EXPECT_EQ(seen[2], *second);
}

TEST_F(AudioDeskTest, OnlyTheLastFinishedTestKeepsItsFile) {
  CapturedLog log("warn");
  auto& desk = open_desk();
  desk.set_tracks({track("game")});
  auto first = start_test(mix());
  ASSERT_TRUE(first);
  const auto first_file = write_file(tests_dir_ / (first->id.to_string() + ".m4a"));
  finish(0, media::AudioTestOutput{first_file, ovist_protocol::MediaTime{7'990'000}});
  // The reply to a start comes long before the outcome, so the file becomes available some time
  // after finish() has sent it.
  ASSERT_TRUE(eventually([&] { return desk.test_file(first->id).has_value(); }));
  EXPECT_EQ(desk.test_file(first->id), first_file);
  EXPECT_EQ(desk.test_file(AudioTestId::generate()), std::nullopt);
  settle();
  EXPECT_EQ(published().back().state, st::AudioTestState(st::AudioTestState::Ready{ovist_protocol::MediaTime{7'990'000}}));

  auto second = start_test(mix());
  ASSERT_TRUE(second);
  // Checked at once, without waiting: by the time the second start is answered the first file is
  // no longer offered. The deletion on disk may follow later, so that is waited for.
  EXPECT_EQ(desk.test_file(first->id), std::nullopt);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(first_file); }));

  // A failed test ends as failed and keeps nothing.
  finish(1, std::unexpected(media::MediaError::other("audio test task failed: boom")));
  EXPECT_TRUE(eventually([&] {
    return published().back().state == st::AudioTestState(st::AudioTestState::Failed{"audio test task failed: boom"});
  }));
  EXPECT_EQ(log.with("audio test failed").size(), 1u);
  EXPECT_EQ(desk.test_file(second->id), std::nullopt);
}

TEST_F(AudioDeskTest, TheTestsFolderIsEmptiedAtStartAndAMissingOneIsNoFault) {
  CapturedLog log("warn");
  // Creates the tests folder along with a subfolder, so the emptying has to remove nested files as
  // well as plain ones.
  std::filesystem::create_directories(tests_dir_ / "sub");
  write_file(tests_dir_ / "old.m4a");
  write_file(tests_dir_ / "sub" / "older.wav");
  open_desk();
  settle();
  // The contents are gone but the folder is still there; is_empty() would throw if it had been
  // deleted.
  EXPECT_TRUE(std::filesystem::is_empty(tests_dir_));

  // The old desk goes first, so it no longer uses the folder when that is removed.
  desk_.reset();
  std::filesystem::remove_all(tests_dir_);
  open_desk();
  settle();
  // Covers both starts: neither emptying the folder nor finding none may log a warning.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AudioDeskTest, SubscriptionsReceiveTheBatchesOfEveryPublisher) {
  auto& desk = open_desk();
  // Subscribes before the first publish, as a broadcast reaches only the receivers that exist when
  // a batch is sent. No tracks are set, so no meter adds batches of its own.
  auto subscription = desk.subscribe_levels();
  // A capture's publisher feeds the same broadcast.
  const auto held = desk.hold_meter();
  held.publish("mic", -6, -12);
  held.publish("mic", -7, -13);
  // Each publish is a batch of its own, so the first receive yields one entry with the older peak,
  // -6; the -7 batch stays queued. Nothing has to be waited for, as publishing puts the batch into
  // the broadcast directly.
  auto batch = subscription.levels.try_recv();
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].track_id.value, "mic");
  EXPECT_EQ((*batch)[0].peak_db, -6);
}

TEST(AudioDeskTracks, OnlyEnabledTracksAreFollowed) {
  se::AudioSettings audio;
  audio.tracks = se::default_audio_tracks();
  // All tracks are switched off first, so the result doesn't depend on which ones the defaults
  // enable. The one left on is not the first, which also catches a filter that just takes the
  // front of the list.
  for (auto& t : audio.tracks) t.enabled = false;
  audio.tracks.at(1).enabled = true;
  audio.tracks.at(1).gain = 0.25f;
  const auto tracks = enabled_tracks(audio);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].id, audio.tracks[1].id.value);
  // 0.25 is exact in binary, so the gain can be compared for equality.
  EXPECT_EQ(tracks[0].gain, 0.25f);
  EXPECT_EQ(tracks[0].source, audio.tracks[1].source);
}

}  // namespace
}  // namespace ovist_recorder::audio_desk
