// Preparation of the media framework's runtime environment.
#include "recorder/media/runtime.h"

namespace ovist_recorder::media::runtime {

std::expected<PreparedRuntime, MediaRuntimeError> prepare(MediaRuntimeSource preferred,
                                                          const std::filesystem::path&) {
  return PreparedRuntime{.source = preferred, .root = {}};
}

}  // namespace ovist_recorder::media::runtime
