// The permission bits of what the recorder makes in the library folder and on its volumes.
// Footage (segments, clips, thumbnails, derivatives, journals, downloads, temporary files, the
// volume marker) is this user's alone; the umask only ever takes bits away, so these come out
// exact. An export the user asked for is theirs to share and keeps the modes programs commonly give.
#pragma once

#include <sys/types.h>

namespace ovist_runtime::files {

inline constexpr mode_t kFootageFolderMode = 0700;
inline constexpr mode_t kFootageFileMode = 0600;

inline constexpr mode_t kSharedFolderMode = 0755;
inline constexpr mode_t kSharedFileMode = 0644;

}  // namespace ovist_runtime::files
