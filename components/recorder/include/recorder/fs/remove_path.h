// Removing a folder with everything in it, off the asynchronous runtime, through the file seam.
// Used by the session moves, the verified copy's callers, the orchestrator's hand-offs to the
// blocking pool and the start-up recovery.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::fs {

// Removes the folder through `files`; links inside it go as links, what they point to is not
// touched, and a link in place of the folder goes itself. A missing path is no error. A path
// that is not a folder is refused and kept ("cannot remove {path}: Not a directory (os error
// 20)"); other failures are "cannot remove {path}: {error}". Blocking.
std::expected<void, std::string> remove_path_now(ovist_runtime::files::FileOps& files, const std::filesystem::path& path);

// remove_path_now on the blocking pool, with "background task failed" as the error when the
// pool could not run it.
ovist_runtime::Task<std::expected<void, std::string>> remove_path(ovist_runtime::BlockingPool& pool,
                                                                  std::shared_ptr<ovist_runtime::files::FileOps> files,
                                                                  std::filesystem::path path);

}  // namespace ovist_recorder::fs
