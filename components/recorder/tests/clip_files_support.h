// Test fixtures: a clip's MP4 and thumbnail paths stored as a finished cut or an arrived copy
// leaves them (no thumbnail keeps the stored one).
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "recorder/library/clips.h"

namespace ovist_recorder::testing {

inline library::clips::Op<void> set_clip_files(library::Library lib, ovist_protocol::ClipId id,
                                                std::filesystem::path file,
                                                std::optional<std::filesystem::path> thumbnail) {
  // Named locals: GCC 12 destroys temporaries inside a co_await expression twice.
  auto set_file = library::clips::set_clip_file(lib, id, std::move(file));
  auto stored = co_await std::move(set_file);
  if (!stored || !thumbnail) co_return stored;
  auto set_thumbnail = library::clips::set_clip_thumbnail(std::move(lib), id, std::move(*thumbnail));
  co_return co_await std::move(set_thumbnail);
}

}  // namespace ovist_recorder::testing
