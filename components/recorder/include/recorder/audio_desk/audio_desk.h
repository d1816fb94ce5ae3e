// The audio desk: the live level meters of the audio page and its test recordings. One task owns
// the desk's state; everyone else holds the cloneable handle, whose methods never wait for it.
// Created once by the daemon start; the API server hands level subscriptions to its clients.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "protocol/id.h"
#include "recorder/events/event_stream.h"
#include "recorder/media/levels.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::audio_desk {

inline constexpr std::string_view kLogTarget = "ovist_recorder::audio_desk";

namespace command {
struct Subscribe {};
struct Unsubscribe {};
struct Hold {};
}  // namespace command
using DeskCommand = std::variant<command::Subscribe, command::Unsubscribe, command::Hold>;

// A client's view of the levels: the broadcast receiver, and a registration whose drop tells
// the desk that one watcher fewer is left.
struct LevelSubscription {
  ovist_runtime::broadcast::Receiver<media::levels::Batch> levels;
  std::shared_ptr<void> registration;
};

// The file of the most recently finished test.
struct LastTestFile {
  std::mutex m;
  std::optional<std::pair<ovist_protocol::AudioTestId, std::filesystem::path>> file;  // m
};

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
  std::optional<std::filesystem::path> test_file(const ovist_protocol::AudioTestId& id) const;
  const media::levels::LevelsPublisher& levels() const { return levels_; }

 private:
  friend AudioDesk start(const ovist_runtime::Executor&, events::EventStream, std::filesystem::path);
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
// is gone.
AudioDesk start(const ovist_runtime::Executor& ex, events::EventStream events, std::filesystem::path tests_dir);

}  // namespace ovist_recorder::audio_desk
