// Bringing what an older recorder left in the library folder or on a volume (folders 0755, files
// 0644) to footage's modes. Run once at start, on the blocking pool; a library of a few hundred
// thousand segments is walked in seconds, and the walk stops at a cap. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ovist_recorder::volumes {

// The entries one walk looks at, at most: a library folder holds about one file a segment.
inline constexpr std::uint64_t kPrivateWalkCap = 2'000'000;
// The folder levels below a root that a walk goes into; footage sits four deep at most.
inline constexpr int kPrivateWalkDepth = 16;

struct PrivateWalk {
  // Entries whose modes were changed, entries looked at, and entries that could not be changed.
  std::uint64_t changed = 0;
  std::uint64_t seen = 0;
  std::uint64_t failed = 0;
  // The cap was reached before the walk ended.
  bool capped = false;
  // The root could be opened (a missing root has nothing to change and counts as reached).
  bool reached = false;
};

// Takes the group's and others' bits (and the set-id and sticky bits) off `root`, every folder
// and regular file below it that this user owns, except the `exports` folder directly in `root`
// with what is in it: exports are the user's to share. Links are never followed, nor anything
// but folders and regular files opened. Changes are synced to the disk before it returns.
PrivateWalk make_footage_private(const std::filesystem::path& root, std::uint64_t cap = kPrivateWalkCap);

}  // namespace ovist_recorder::volumes
