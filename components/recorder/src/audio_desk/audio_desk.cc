// The audio desk's handle and its task. The task counts level watchers and capture holds, keeps
// the meter open exactly while someone watches, nothing holds it and there are tracks, and runs
// one audio test at a time; each pass waits once, handles what came, then steps the meter.
#include "recorder/audio_desk/audio_desk.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::audio_desk {
namespace {

using ovist_runtime::Task;
using Clock = DeskClock::Clock;
namespace st = ovist_protocol::status;

// What a test's follower reports back.
struct TestFinished {
  AudioTestId id;
  media::MediaResult<media::AudioTestOutput> outcome;
};

struct RunningTest {
  AudioTestId id;
  ovist_runtime::JoinHandle<void> follower;
};

// Owned by the desk's task and touched by no other, so it needs no lock. The exception is
// `last_test`, which the handles read from their own tasks under its mutex.
struct DeskState {
  ovist_runtime::Executor ex;
  std::shared_ptr<media::MediaBackend> backend;
  events::EventStream events;
  std::filesystem::path tests_dir;
  std::shared_ptr<const DeskClock> clock;
  media::levels::LevelsPublisher levels;
  std::shared_ptr<LastTestFile> last_test;
  // Followers report on this channel; the desk keeps a sender, so it never closes under it and
  // never keeps the command channel open.
  ovist_runtime::mpsc::UnboundedSender<TestFinished> finished;

  std::vector<media::MeterTrack> tracks{};
  st::AudioTestDesk tests{};
  // Set while a test records. Aborting its follower ends the recording as well, since the
  // recording runs inside the follower.
  std::optional<RunningTest> running{};
  std::size_t subscribers = 0;
  std::size_t holds = 0;
  // Set when the last watcher leaves; until it passes, the desk acts as if someone still watched.
  std::optional<Clock::time_point> close_at{};
  // While set, the meter is not opened: after a failed open, or after a change of tracks.
  std::optional<Clock::time_point> retry_at{};
  std::unique_ptr<media::MeterHandle> meter{};
};

class SteadyClock final : public DeskClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  Task<void> sleep_until(Clock::time_point t) const override { return ovist_runtime::time::sleep_until(t); }
};

CommandError shutting_down() { return CommandError::unavailable("the recorder is shutting down"); }

// Sends `Unsubscribe` once, when the last copy is dropped; nothing after the desk ended.
// Made in place: a temporary copy would send on its own destruction.
struct Registration {
  explicit Registration(ovist_runtime::mpsc::UnboundedSender<DeskCommand> c) : commands(std::move(c)) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { (void)commands.send(command::Unsubscribe{}); }
  ovist_runtime::mpsc::UnboundedSender<DeskCommand> commands;
};

// Gives one hold back when the last copy of a held publisher is gone.
struct Lease {
  // The lease holds a sender of the release channel and not of the commands, so a capture that
  // keeps its publisher does not by that keep the desk running.
  explicit Lease(ovist_runtime::mpsc::UnboundedSender<std::monostate> r) : release(std::move(r)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { (void)release.send(std::monostate{}); }
  ovist_runtime::mpsc::UnboundedSender<std::monostate> release;
};

// A new desk starts with no last test, so files left in the directory could not be served by id.
// Failing to remove them is logged and does not stop the desk.
void clear_tests_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    OVIST_LOG_WARN(kLogTarget, "cannot clear old audio tests", {"dir", dir.string()}, {"err", ec.message()});
  }
  // The backends write their files straight into it.
  std::filesystem::create_directories(dir, ec);
}

// Runs as a task of its own, so it takes the path by value. A file that does not exist is no
// failure, as a test may end before it wrote one.
Task<void> remove_test_file(std::filesystem::path path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    OVIST_LOG_WARN(kLogTarget, "cannot remove an audio test file", {"path", path.string()}, {"err", ec.message()});
  }
  co_return;
}

// Runs beside the desk, so it hands the outcome over by channel and leaves the desk's state alone.
// An abort before the report is sent drops the recording without any report; one after it leaves a
// report in the queue, which `finish_test` has to sort out by id.
Task<void> follow_test(Task<media::MediaResult<media::AudioTestOutput>> test, AudioTestId id,
                       ovist_runtime::mpsc::UnboundedSender<TestFinished> finished) {
  auto outcome = co_await std::move(test);
  TestFinished report{id, std::move(outcome)};
  (void)finished.send(std::move(report));
}

void publish_test(DeskState& s, const AudioTest& test) {
  s.events.publish(st::DaemonEvent(st::DaemonEventKinds::AudioTestUpdated{test}));
}

void spawn_removal(DeskState& s, std::filesystem::path path) {
  ovist_runtime::spawn(s.ex, remove_test_file(std::move(path)));
}

std::vector<ovist_protocol::AudioTrackId> track_ids(const std::vector<media::MeterTrack>& tracks) {
  std::vector<ovist_protocol::AudioTrackId> ids;
  ids.reserve(tracks.size());
  for (const auto& t : tracks) ids.push_back(ovist_protocol::AudioTrackId{t.id});
  return ids;
}

// A target other than a single track means the whole list. The result is a copy, so a later change
// of the desk's tracks does not reach a test under way.
std::vector<media::MeterTrack> test_tracks(const std::vector<media::MeterTrack>& tracks,
                                           const AudioTestTarget& target) {
  const auto* one = target.get<AudioTestTarget::Track>();
  if (!one) return tracks;
  std::vector<media::MeterTrack> out;
  for (const auto& t : tracks)
    if (t.id == one->track_id.value) out.push_back(t);
  return out;
}

// `tests.start` comes first, so a refusal leaves the running test and the last file as they were.
// On success the list ends with the new test, and a test it replaced stands at the front: two
// entries mean one was stopped, a single entry that none was recording. The events go out in that
// order, and before the caller gets its reply.
TestReply start_test(DeskState& s, const AudioTestTarget& target) {
  auto changes = s.tests.start(target, track_ids(s.tracks), ovist_protocol::now_ms());
  if (!changes) return std::unexpected(CommandError::bad_request(std::move(changes.error())));
  // The test that was recording has been stopped: its follower goes, its recording with it.
  if (changes->size() > 1) {
    if (s.running) s.running->follower.abort();
    s.running.reset();
    publish_test(s, changes->front());
  }
  // The lock covers only taking the path out, and the deletion runs later in its own task. From
  // here on `test_file` has nothing to give until a test finishes.
  std::optional<std::filesystem::path> old;
  {
    std::lock_guard lk(s.last_test->m);
    if (s.last_test->file) old = std::move(s.last_test->file->second);
    s.last_test->file.reset();
  }
  if (old) spawn_removal(s, std::move(*old));

  const AudioTest& test = changes->back();
  media::AudioTestRequest request{.id = test.id,
                                  .tracks = test_tracks(s.tracks, target),
                                  .length = test.length,
                                  .path = s.tests_dir / test.id.to_string(),
                                  .levels = s.levels};
  auto recording = s.backend->start_audio_test(std::move(request));
  s.running = RunningTest{test.id, ovist_runtime::spawn(s.ex, follow_test(std::move(recording), test.id, s.finished))};
  publish_test(s, test);
  return test;
}

// The id is checked before the follower is aborted, so a request that is refused does not touch
// the running test. A stopped test leaves no entry in `last_test`.
TestReply stop_test(DeskState& s, const AudioTestId& id) {
  auto stopped = s.tests.stop(id);
  if (!stopped) return std::unexpected(CommandError::not_found(std::move(stopped.error())));
  if (s.running) s.running->follower.abort();
  s.running.reset();
  publish_test(s, *stopped);
  return std::move(*stopped);
}

// A report can be out of date. If test A ends and a start of test B is handled before A's report,
// `finish` refuses A's id: A's file is removed, while `running` stays, because it now belongs to
// B.
void finish_test(DeskState& s, TestFinished done) {
  if (done.outcome) {
    auto ended = s.tests.finish(done.id, done.outcome->duration);
    if (!ended) {
      // Stopped or replaced meanwhile: only the last finished test keeps a file.
      spawn_removal(s, std::move(done.outcome->path));
      return;
    }
    {
      // The file is entered before the event is published, so a client that asks for it on seeing
      // the event finds it.
      std::lock_guard lk(s.last_test->m);
      s.last_test->file.emplace(done.id, std::move(done.outcome->path));
    }
    s.running.reset();
    publish_test(s, *ended);
    return;
  }
  const std::string text = done.outcome.error().display();
  auto ended = s.tests.fail(done.id, text);
  // A late failure of a test that is no longer current is dropped without a log line or an event.
  if (!ended) return;
  OVIST_LOG_WARN(kLogTarget, "audio test failed", {"error", text});
  s.running.reset();
  publish_test(s, *ended);
}

// Leaves out the gain and the name, which can change while the meter stays open.
bool same_kind(const media::MeterTrack& a, const media::MeterTrack& b) { return a.id == b.id && a.source == b.source; }

// Tracks are compared position by position, so two tracks that swap places count as a change of
// sources. A gain that goes from 1.0 to 0.5 is set on the open meter; a new name alone only
// updates the stored list; another id or source, or a different number of tracks, closes the
// meter.
void reopen_meter(DeskState& s, std::vector<media::MeterTrack> tracks) {
  if (tracks == s.tracks) return;
  const bool same_sources = tracks.size() == s.tracks.size() &&
                            std::equal(tracks.begin(), tracks.end(), s.tracks.begin(), same_kind);
  if (same_sources) {
    if (s.meter) {
      for (std::size_t i = 0; i < tracks.size(); ++i)
        if (!(tracks[i].gain == s.tracks[i].gain)) s.meter->set_gain(tracks[i].id, tracks[i].gain);
    }
  } else {
    if (s.meter) {
      s.meter.reset();
      OVIST_LOG_DEBUG(kLogTarget, "audio tracks changed; reopening the meter");
    }
    // Each further change moves the time on from now, so a quick run of changes leads to one
    // reopening after the last of them. `step_meter` does the opening once `run` has cleared this.
    s.retry_at = s.clock->now() + kReopenDelay;
  }
  s.tracks = std::move(tracks);
}

void on_command(DeskState& s, DeskCommand c) {
  std::visit(
      [&](auto& m) {
        using C = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<C, command::Subscribe>) {
          ++s.subscribers;
          // A watcher who comes within the close delay cancels the closing, so reloading a page
          // does not close and reopen the meter.
          s.close_at.reset();
        } else if constexpr (std::is_same_v<C, command::Unsubscribe>) {
          // Tested before the count goes down: from 2 watchers to 1 nothing is set, from 1 to 0
          // the delay starts. The check below keeps the unsigned count from wrapping at zero.
          if (s.subscribers <= 1) s.close_at = s.clock->now() + kCloseDelay;
          if (s.subscribers > 0) --s.subscribers;
        } else if constexpr (std::is_same_v<C, command::TracksChanged>) {
          reopen_meter(s, std::move(m.tracks));
        } else if constexpr (std::is_same_v<C, command::Hold>) {
          ++s.holds;
        } else if constexpr (std::is_same_v<C, command::StartTest>) {
          (void)m.reply.send(start_test(s, m.target));
        } else {
          (void)m.reply.send(stop_test(s, m.id));
        }
      },
      c);
}

// A wait that only ends by cancellation, for a source that is gone or not set.
Task<void> never(std::shared_ptr<const DeskClock> clock) {
  for (;;) co_await clock->sleep_until(clock->now() + std::chrono::hours(24));
}

// Has the result type of the release channel's `recv`, so that `run` can pick either of the two
// for the same place in its `select`.
Task<std::optional<std::monostate>> no_release(std::shared_ptr<const DeskClock> clock) {
  co_await never(std::move(clock));
  co_return std::nullopt;
}

Task<void> deadline(std::shared_ptr<const DeskClock> clock, Clock::time_point at) { co_await clock->sleep_until(at); }

// Brings the meter into line with the counts, the tracks and the deadlines. It runs after every
// pass of `run` and does nothing when the meter is already as it should be, so the command
// handlers only change state and need not open anything.
Task<void> step_meter(DeskState& s) {
  // With no watchers but `close_at` still set, the meter stays open. A hold or an empty track list
  // closes it at once, with no delay.
  const bool closed = (s.subscribers == 0 && !s.close_at) || s.holds > 0 || s.tracks.empty();
  if (closed) {
    if (s.meter) {
      s.meter.reset();
      OVIST_LOG_DEBUG(kLogTarget, "audio meter closed");
    }
    co_return;
  }
  if (s.meter || s.retry_at) co_return;
  // Copies are handed over because the desk still needs its own list, which `reopen_meter`
  // compares with the next one. The desk handles no command while the open is under way.
  auto tracks = s.tracks;
  auto levels = s.levels;
  auto opened = co_await s.backend->open_meter(std::move(tracks), std::move(levels));
  if (!opened) {
    OVIST_LOG_WARN(kLogTarget, "cannot open the audio meter", {"error", opened.error().display()});
    s.retry_at = s.clock->now() + kRetryDelay;
    co_return;
  }
  s.meter = std::move(*opened);
}

Task<void> run(DeskState s, ovist_runtime::mpsc::Receiver<DeskCommand> commands,
               ovist_runtime::mpsc::Receiver<std::monostate> releases,
               ovist_runtime::mpsc::Receiver<TestFinished> finished) {
  clear_tests_dir(s.tests_dir);
  bool releases_open = true;
  for (;;) {
    // One timer serves both deadlines, set for the earlier: with a close due in 5 s and a retry in
    // 2 s it waits 2 s. It is made anew on each pass, as any command may have moved a deadline.
    std::optional<Clock::time_point> next;
    if (s.close_at) next = s.close_at;
    if (s.retry_at && (!next || *s.retry_at < *next)) next = s.retry_at;
    auto timer = next ? deadline(s.clock, *next) : never(s.clock);
    auto release = releases_open ? releases.recv() : no_release(s.clock);
    auto got = co_await ovist_runtime::select(commands.recv(), std::move(release), finished.recv(), std::move(timer));
    if (got.index() == 0) {
      auto& c = std::get<0>(got);
      // None means that every command sender is gone. Each `Registration` holds one too, so a
      // level subscription still in use keeps the desk running after the handles are gone.
      if (!c) break;
      on_command(s, std::move(*c));
    } else if (got.index() == 1) {
      // A closed channel would yield none at once on every pass and keep the loop spinning, so
      // from now on `no_release` takes its place.
      if (!std::get<1>(got)) releases_open = false;
      else if (s.holds > 0) --s.holds;
    } else if (got.index() == 2) {
      auto& f = std::get<2>(got);
      if (f) finish_test(s, std::move(*f));
    } else {
      const auto now = s.clock->now();
      // Each deadline is compared with the time by itself, so both can end in one pass and a later
      // one stays set. Clearing `close_at` lets `step_meter` close the meter, clearing `retry_at`
      // lets it open it.
      if (s.close_at && *s.close_at <= now) s.close_at.reset();
      if (s.retry_at && *s.retry_at <= now) s.retry_at.reset();
    }
    co_await step_meter(s);
  }
  // The follower is a separate task and would go on recording after the desk has ended.
  if (s.running) s.running->follower.abort();
  s.meter.reset();
}

}  // namespace

std::shared_ptr<const DeskClock> steady_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

// Keeps the order of the settings, which matters because `reopen_meter` compares by position.
std::vector<media::MeterTrack> enabled_tracks(const ovist_protocol::settings::AudioSettings& audio) {
  std::vector<media::MeterTrack> out;
  for (const auto& t : audio.tracks)
    if (t.enabled) out.push_back(media::MeterTrack{.id = t.id.value, .gain = t.gain, .name = t.name, .source = t.source});
  return out;
}

// Joins the broadcast before the desk hears of the watcher, so the first levels of a meter opened
// for it are not missed.
LevelSubscription AudioDesk::subscribe_levels() const {
  auto receiver = levels_.subscribe();
  (void)commands_.send(command::Subscribe{});
  // The registration is made only after `Subscribe` was sent, and both use the same channel, so
  // its `Unsubscribe` cannot overtake it.
  return LevelSubscription{std::move(receiver), std::make_shared<Registration>(commands_)};
}

// Returns without waiting for the desk, so the meter may still be open for a moment afterwards.
// The hold lasts as long as any copy of the returned publisher.
media::levels::LevelsPublisher AudioDesk::hold_meter() const {
  (void)commands_.send(command::Hold{});
  return levels_.with_lease(std::make_shared<Lease>(release_));
}

// Reads the shared entry directly and does not ask the desk's task. The path is copied under the
// lock; the file itself is removed once a later test starts.
std::optional<std::filesystem::path> AudioDesk::test_file(const AudioTestId& id) const {
  std::lock_guard lk(last_test_->m);
  if (!last_test_->file || last_test_->file->first != id) return std::nullopt;
  return last_test_->file->second;
}

void AudioDesk::set_tracks(std::vector<media::MeterTrack> tracks) const {
  (void)commands_.send(command::TracksChanged{std::move(tracks)});
}

// The desk can be gone at two points: before the command is sent, or after it was queued but
// before it was answered, when the reply slot is dropped. Both give the same shutdown error, so a
// caller is not left waiting.
Task<TestReply> AudioDesk::start_test(AudioTestTarget target) const {
  auto slot = ovist_runtime::oneshot::channel<TestReply>();
  auto rx = std::move(slot.second);
  command::StartTest c{std::move(target), std::move(slot.first)};
  auto sent = commands_.send(DeskCommand(std::move(c)));
  if (!sent) co_return std::unexpected(shutting_down());
  auto got = co_await rx.recv();
  if (!got) co_return std::unexpected(shutting_down());
  co_return std::move(*got);
}

Task<TestReply> AudioDesk::stop_test(AudioTestId id) const {
  auto slot = ovist_runtime::oneshot::channel<TestReply>();
  auto rx = std::move(slot.second);
  command::StopTest c{id, std::move(slot.first)};
  auto sent = commands_.send(DeskCommand(std::move(c)));
  if (!sent) co_return std::unexpected(shutting_down());
  auto got = co_await rx.recv();
  if (!got) co_return std::unexpected(shutting_down());
  co_return std::move(*got);
}

// The handle gets the command and release senders, the task their receivers. `DeskState` is given
// no command sender, since with one the channel would never close and `run` would never end. The
// handle is built first because the state takes its level publisher from it, so the meter and the
// tests publish to the broadcast that subscribers join.
AudioDesk start(const ovist_runtime::Executor& ex, std::shared_ptr<media::MediaBackend> backend,
                events::EventStream events, std::filesystem::path tests_dir, std::shared_ptr<const DeskClock> clock) {
  auto [commands_tx, commands_rx] = ovist_runtime::mpsc::unbounded_channel<DeskCommand>();
  auto [release_tx, release_rx] = ovist_runtime::mpsc::unbounded_channel<std::monostate>();
  auto [finished_tx, finished_rx] = ovist_runtime::mpsc::unbounded_channel<TestFinished>();
  auto last_test = std::make_shared<LastTestFile>();
  AudioDesk desk(std::move(commands_tx), std::move(release_tx), media::levels::broadcast(), last_test);
  DeskState state{.ex = ex,
                  .backend = std::move(backend),
                  .events = std::move(events),
                  .tests_dir = std::move(tests_dir),
                  .clock = std::move(clock),
                  .levels = desk.levels(),
                  .last_test = std::move(last_test),
                  .finished = std::move(finished_tx)};
  ovist_runtime::spawn(ex, run(std::move(state), std::move(commands_rx), std::move(release_rx), std::move(finished_rx)));
  return desk;
}

}  // namespace ovist_recorder::audio_desk
