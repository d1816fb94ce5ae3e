// Removing a folder with everything in it, off the asynchronous runtime. Used by the session
// moves, the verified copy's callers and the start-up recovery.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::fs {

// Removes the folder on the blocking pool; links inside it go as links, what they point to is
// not touched, and a link in place of the folder goes itself. A missing path is no error. A path
// that is not a folder is refused and kept ("cannot remove {path}: Not a directory (os error
// 20)"); other failures are "cannot remove {path}: {error}", with "background task failed" when
// the pool could not run the removal.
ovist_runtime::Task<std::expected<void, std::string>> remove_path(ovist_runtime::BlockingPool& pool,
                                                                  std::filesystem::path path);

}  // namespace ovist_recorder::fs
