#include "recorder/derivatives/folders.h"

namespace ovist_recorder::derivatives {

std::filesystem::path clip_folder(const std::filesystem::path& root, const ovist_protocol::ClipId& clip) {
  return root / "derivatives" / "clips" / clip.to_string();
}

std::optional<std::filesystem::path> clip_folder_of_file(const std::filesystem::path& file,
                                                         const ovist_protocol::ClipId& clip) {
  if (!file.has_parent_path()) return std::nullopt;
  const auto folder = file.parent_path();
  if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
  return clip_folder(folder.parent_path(), clip);
}

}  // namespace ovist_recorder::derivatives
