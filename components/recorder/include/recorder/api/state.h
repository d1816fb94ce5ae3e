// What every handler of the local API receives: the access token and the shared handles of the
// recorder's parts it reads. Built once at start-up; copies share every handle. Handles that
// later parts fill may be empty, and their routes then answer their not-found texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/status/track_level.h"
#include "protocol/status/upload_status.h"
#include "recorder/derivatives/strip_cache.h"
#include "recorder/events/event_stream.h"
#include "recorder/library/library.h"
#include "recorder/inbox/handle.h"
#include "recorder/door/door.h"
#include "runtime/blocking.h"
#include "runtime/broadcast.h"
#include "runtime/watch.h"

namespace ovist_recorder::api {

using ovist_protocol::AudioTestId;
using ovist_protocol::status::TrackLevel;
using ovist_protocol::status::UploadStatus;

// One client's registration with the audio desk: its receiver of the level broadcast, and the
// registration, which releasing the subscription gives back.
struct LevelSubscription {
  ovist_runtime::broadcast::Receiver<std::vector<TrackLevel>> levels;
  std::shared_ptr<void> registration;
};

// What the API asks of the audio desk. Any thread.
class AudioDeskView {
 public:
  virtual ~AudioDeskView() = default;
  virtual LevelSubscription subscribe_levels() = 0;
  // The file of the last finished audio test when its id is `id`.
  virtual std::optional<std::filesystem::path> test_file(const AudioTestId& id) const = 0;
};

// The icon files of installed games, by game id. Any thread.
class InstalledGameIcons {
 public:
  virtual ~InstalledGameIcons() = default;
  virtual std::optional<std::filesystem::path> icon_path(std::string_view game_id) const = 0;
};

// The audio-program list's icons: icon key to executable, the icon folder, the extractor.
class ProgramIcons {
 public:
  virtual ~ProgramIcons() = default;
  // Under the list's lock, for the length of the lookup. Any thread.
  virtual std::optional<std::filesystem::path> executable(std::string_view key) const = 0;
  virtual std::filesystem::path icon_folder() const = 0;
  // Makes sure `icon` holds the executable's icon as PNG; blocks (the blocking pool calls it).
  virtual bool ensure_icon(const std::filesystem::path& executable, const std::filesystem::path& icon) const = 0;
};

// The folders files may be served from: the start-up library folder and the data directory, and
// the folders footage lies in as the orchestrator last named them (the library folder setting,
// every volume's folder). A path is served only when, with its links resolved, it lies under one
// of them. Any thread.
class ServeRoots {
 public:
  explicit ServeRoots(std::vector<std::filesystem::path> fixed);
  // The volume folders from now on. Blocking (it resolves links): the blocking pool calls it. Of
  // lists resolved out of order, the one of the later generation stays.
  void set_volume_roots(std::uint64_t generation, std::vector<std::filesystem::path> roots);
  // `resolved` is a canonical path.
  bool contains(const std::filesystem::path& resolved) const;

 private:
  static std::vector<std::filesystem::path> canonical(std::vector<std::filesystem::path> roots);
  std::vector<std::filesystem::path> fixed_;
  mutable std::mutex m_;
  std::vector<std::filesystem::path> volumes_;  // m_
  std::uint64_t generation_ = 0;                // m_
};

struct ApiState {
  std::string token;  // the 64 lower-case hexadecimal characters of the `token` file
  library::Library library;
  orchestrator::OrchestratorHandle orchestrator;
  // Where the WebSocket sessions send their clients' commands.
  std::shared_ptr<const door::Answerers> commands;
  events::EventStream events;
  ovist_runtime::watch::Receiver<UploadStatus> uploads;  // the latest upload status
  ovist_runtime::watch::Receiver<bool> shutdown;         // true once the recorder shuts down
  derivatives::DerivativeStore derivatives;
  std::shared_ptr<const ServeRoots> roots;
  ovist_runtime::BlockingPool* blocking = nullptr;  // outlives the server
  std::shared_ptr<const InstalledGameIcons> installed_games;  // may be empty
  std::shared_ptr<AudioDeskView> audio_desk;                  // may be empty
  std::shared_ptr<const ProgramIcons> audio_programs;         // may be empty
  // Where WebSocket sessions run: the orchestrator's shard, so that a command, its reply and the
  // writing of it stay on one thread. Empty: on the next shard in turn, as other connections.
  ovist_runtime::Executor commands_shard;
};

}  // namespace ovist_recorder::api
