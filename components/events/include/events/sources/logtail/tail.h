// Following one log file: once a tick the path is expanded, the file found (or, with a file
// pattern, the newest plain file of the folder that matches it), the bytes appended since the
// last tick read, cut into lines and matched. The file is never held open between ticks, so
// the game may rotate, truncate or replace it at any time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "events/engine/observation.h"
#include "events/pack/pack.h"
#include "events/sources/errors.h"
#include "events/sources/logtail/allowed_folders.h"
#include "events/sources/logtail/expand_env.h"
#include "events/sources/logtail/line_cutter.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace ovist_events::sources::logtail {

// The most a tick reads; the rest is read on the following ticks.
inline constexpr std::size_t kMaxReadBytes = 1024 * 1024;

// What tells one file from another at the same path: its birth time where the file system keeps
// one, and its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> birth;
  bool operator==(const FileIdentity&) const = default;
};

// The state of one tail between ticks. Blocking file calls; one task.
class LogTail {
 public:
  LogTail(const pack::LogSource& source, AllowedFolders allowed, EnvLookup env = process_env);

  // One tick: reads what was appended and sends what its lines yield, all stamped with one
  // instant and confidence 1. Fails when the engine is gone or the path lies outside the
  // allowed folders.
  std::expected<void, events::Error> tick(const engine::ObservationSender& out);

 private:
  struct Current {
    std::filesystem::path path;
    FileIdentity identity;
  };

  std::optional<std::filesystem::path> find_file(const std::filesystem::path& expanded) const;

  const pack::LogSource& source_;
  AllowedFolders allowed_;
  EnvLookup env_;
  std::optional<Current> current_;
  std::uint64_t offset_ = 0;
  LineCutter lines_;
  bool first_ = true;
};

// Runs the tail of `source` on its poll interval until `cancel` fires (success) or a tick fails.
// `source` must outlive the task.
ovist_runtime::Task<std::expected<void, events::Error>> tail_log_source(const pack::LogSource& source,
                                                                        engine::ObservationSender out,
                                                                        ovist_runtime::CancellationToken cancel);

}  // namespace ovist_events::sources::logtail
