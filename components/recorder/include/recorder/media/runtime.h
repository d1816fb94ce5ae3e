// The media framework's runtime: which installation the recorder prefers and the preparation of
// the process environment for it. Called once by the entry point while the process is single-threaded.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ovist_recorder::media::runtime {

// Which GStreamer installation to prefer: the one shipped with the program or a system one.
enum class MediaRuntimeSource { bundled, system };

struct PreparedRuntime {
  MediaRuntimeSource source = MediaRuntimeSource::bundled;
  std::filesystem::path root;
};

struct MediaRuntimeError {
  std::string text;
};

std::expected<PreparedRuntime, MediaRuntimeError> prepare(MediaRuntimeSource preferred,
                                                          const std::filesystem::path& data_dir);

}  // namespace ovist_recorder::media::runtime
