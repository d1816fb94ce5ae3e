// What stands at a path, looked at through the file seam without following a link there. Used
// by the start-up clean-up, retention and session deletion, the folder removals and the session
// moves: whatever they find is looked at the one way, so a wrapper of the seam sees every look.
#pragma once

#include <filesystem>

#include "runtime/files/file_ops.h"
#include "runtime/files/io_error.h"

namespace ovist_recorder::fs {

// The status of the entry at `path` opened for reading through `files` (a link in its place is
// refused, "{path} is not a regular file", see `is_link_refusal`), or the error; nothing there
// is `not_found`. Blocking.
ovist_runtime::files::IoResult<ovist_runtime::files::FileStatus> entry_status(ovist_runtime::files::FileOps& files,
                                                                             const std::filesystem::path& path);

// Whether `error`, from `entry_status(files, path)`, is the refusal of a link standing at `path`.
bool is_link_refusal(const ovist_runtime::files::IoError& error, const std::filesystem::path& path);

// Whether a folder, not a link to one, stands at `path`; a failed look counts as none. Blocking.
bool is_folder(ovist_runtime::files::FileOps& files, const std::filesystem::path& path);

}  // namespace ovist_recorder::fs
