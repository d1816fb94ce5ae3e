// Where drives are mounted on this PC, for following a removable drive that comes back at
// another mount point (the place a drive letter has elsewhere) and for never creating footage
// folders under an empty mount point. The table is read from /proc/self/mountinfo; tests hand
// in their own. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_recorder::volumes {

// The mount points of this PC, as text.
class MountTable {
 public:
  virtual ~MountTable() = default;
  // Every mount point; empty when the table cannot be read.
  virtual std::vector<std::string> mount_points() = 0;
};

// The mount points of /proc/self/mountinfo, read on every call (the file is small). Blocking.
class ProcMountTable final : public MountTable {
 public:
  std::vector<std::string> mount_points() override;
};

// Field 5 of each line of a mountinfo text, its octal escapes ("\040") decoded, in file order.
std::vector<std::string> parse_mountinfo(std::string_view text);

// A path under a removable drive's mount root (`/media/<user>/<name>`, `/run/media/<user>/<name>`
// or `/mnt/<name>`): the root and what follows it ("" for the root itself).
struct RemovablePath {
  std::string root;
  std::string rest;
};
std::optional<RemovablePath> removable_path(std::string_view path);

// The folders where a volume listed at `path` may be found now: under each other mount point of
// a removable root's shape, in byte order, at most 24, the rest of the path appended. None for a
// path that does not lie under a removable root.
std::vector<std::string> other_mount_candidates(std::string_view path, const std::vector<std::string>& mount_points);

// Why `path` must not be created: it lies under a removable root that nothing is mounted on
// ("{root} is not mounted"); none otherwise.
std::optional<std::string> unmounted_root(std::string_view path, const std::vector<std::string>& mount_points);

}  // namespace ovist_recorder::volumes
