// Where a clip's derivative files (filmstrip sheets, index, storyboard, peaks) lie: in the
// library root the clip's file belongs to, under derivatives/clips/<clip id>.
#pragma once

#include <filesystem>
#include <optional>

#include "protocol/id.h"

namespace ovist_recorder::derivatives {

// root/derivatives/clips/<clip id>.
std::filesystem::path clip_folder(const std::filesystem::path& root, const ovist_protocol::ClipId& clip);

// The clip's folder under the library root two levels above its file (root/clips/<file>); none
// when the file has fewer than two parent levels.
std::optional<std::filesystem::path> clip_folder_of_file(const std::filesystem::path& file,
                                                         const ovist_protocol::ClipId& clip);

}  // namespace ovist_recorder::derivatives
