// Blocking file work handed to the runtime's blocking pool as one task: the calling task awaits
// it without blocking its thread, and a task that cannot be joined (it threw, or the pool
// dropped it) reports the spawning operation's own text.
#pragma once

#include <string>
#include <utility>

#include "runtime/files/io_error.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder {

// Runs f() (an IoResult<T>) on the pool; a failed join is IoError{other, join_failure}.
template <class T, class F>
ovist_runtime::Task<files::IoResult<T>> run_blocking_io(ovist_runtime::BlockingPool& pool, F f,
                                                        std::string join_failure) {
  auto handle = pool.spawn(std::move(f));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(files::IoError{files::IoError::Kind::other, std::move(join_failure)});
  co_return std::move(*joined);
}

}  // namespace ovist_recorder
