// The audio desk: the live level meters of the audio page and its test recordings. One task owns
// the desk's state (the tracks, who watches or holds the meter, the open meter, the running test);
// everyone else holds the cloneable handle, whose methods never wait for it. Created once by the
// daemon start; the API server hands level subscriptions to its clients, the orchestrator's
// answer tasks send the test requests, a capture start holds the meter.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/settings/audio_settings.h"
#include "protocol/status/audio_test.h"
#include "recorder/events/event_stream.h"
#include "recorder/media/backend.h"
#include "recorder/media/levels.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"

namespace ovist_recorder::audio_desk {

inline constexpr std::string_view kLogTarget = "ovist_recorder::audio_desk";

using ovist_protocol::AudioTestId;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::AudioTest;
using ovist_protocol::status::AudioTestTarget;

// How long the meter stays open after its last watcher left; how long a failed open blocks the
// next; how long a source change keeps the meter closed.
inline constexpr std::chrono::milliseconds kCloseDelay{1500};
inline constexpr std::chrono::seconds kRetryDelay{5};
inline constexpr std::chrono::milliseconds kReopenDelay{300};

// The desk's sense of time: the steady clock, or a clock a test moves by hand.
class DeskClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~DeskClock() = default;
  virtual Clock::time_point now() const = 0;
  // Resumes at `t` or later; cancellable.
  virtual ovist_runtime::Task<void> sleep_until(Clock::time_point t) const = 0;
};
std::shared_ptr<const DeskClock> steady_clock();

using TestReply = std::expected<AudioTest, CommandError>;

namespace command {
struct Subscribe {};
struct Unsubscribe {};
struct Hold {};
struct TracksChanged {
  std::vector<media::MeterTrack> tracks;
};
struct StartTest {
  AudioTestTarget target;
  ovist_runtime::oneshot::Sender<TestReply> reply;
};
struct StopTest {
  AudioTestId id;
  ovist_runtime::oneshot::Sender<TestReply> reply;
};
}  // namespace command
using DeskCommand = std::variant<command::Subscribe, command::Unsubscribe, command::TracksChanged, command::Hold,
                                 command::StartTest, command::StopTest>;

// A client's view of the levels: the broadcast receiver, and a registration whose drop tells
// the desk that one watcher fewer is left.
struct LevelSubscription {
  ovist_runtime::broadcast::Receiver<media::levels::Batch> levels;
  std::shared_ptr<void> registration;
};

// The file of the most recently finished test.
struct LastTestFile {
  std::mutex m;
  std::optional<std::pair<AudioTestId, std::filesystem::path>> file;  // m
};

// The enabled tracks of the audio settings, as the meter and the tests follow them.
std::vector<media::MeterTrack> enabled_tracks(const ovist_protocol::settings::AudioSettings& audio);

// Cloneable; any task or thread.
class AudioDesk {
 public:
  // Subscribes to the broadcast first, then counts the watcher in. After the desk ended the
  // receiver still works and the counting is dropped.
  LevelSubscription subscribe_levels() const;
  // A publisher for a running capture: while any such lease lives the desk keeps its own meter
  // closed. The lease is given back when the last copy of the publisher is dropped.
  media::levels::LevelsPublisher hold_meter() const;
  // The path of the last finished test when it is test `id`.
  std::optional<std::filesystem::path> test_file(const AudioTestId& id) const;
  // The tracks the meter and the tests follow from now on.
  void set_tracks(std::vector<media::MeterTrack> tracks) const;
  // Starts a test of one track or of the mix (a running test is stopped first), or stops the
  // running test `id`. badRequest "audio track {} is not enabled" / "no audio track is enabled",
  // notFound "audio test {} is not recording"; unavailable "the recorder is shutting down" once
  // the desk has ended.
  ovist_runtime::Task<TestReply> start_test(AudioTestTarget target) const;
  ovist_runtime::Task<TestReply> stop_test(AudioTestId id) const;

  const media::levels::LevelsPublisher& levels() const { return levels_; }

 private:
  friend AudioDesk start(const ovist_runtime::Executor&, std::shared_ptr<media::MediaBackend>, events::EventStream,
                         std::filesystem::path, std::shared_ptr<const DeskClock>);
  AudioDesk(ovist_runtime::mpsc::UnboundedSender<DeskCommand> commands,
            ovist_runtime::mpsc::UnboundedSender<std::monostate> release, media::levels::LevelsPublisher levels,
            std::shared_ptr<LastTestFile> last_test)
      : commands_(std::move(commands)), release_(std::move(release)), levels_(std::move(levels)),
        last_test_(std::move(last_test)) {}
  ovist_runtime::mpsc::UnboundedSender<DeskCommand> commands_;
  ovist_runtime::mpsc::UnboundedSender<std::monostate> release_;
  media::levels::LevelsPublisher levels_;
  std::shared_ptr<LastTestFile> last_test_;
};

// Creates the channels, the level broadcast (16 batches) and the empty last-test record, and
// spawns the desk task on `ex`. The task empties `tests_dir` first and ends when every handle
// and subscription is gone.
AudioDesk start(const ovist_runtime::Executor& ex, std::shared_ptr<media::MediaBackend> backend,
                events::EventStream events, std::filesystem::path tests_dir,
                std::shared_ptr<const DeskClock> clock = steady_clock());

}  // namespace ovist_recorder::audio_desk
