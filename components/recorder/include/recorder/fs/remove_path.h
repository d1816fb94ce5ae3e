// Removing a file, or a folder with everything in it, off the asynchronous runtime.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::fs {

// A missing path is no error. Fails with "cannot remove {path}: {reason}", or "background task
// failed" when the pool could not run the removal.
ovist_runtime::Task<std::expected<void, std::string>> remove_path(ovist_runtime::BlockingPool& pool,
                                                                  std::filesystem::path path);

}  // namespace ovist_recorder::fs
