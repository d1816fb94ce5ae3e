// Deleting an unwanted file, logging any failure but a missing file.
#include "recorder/orchestrator/capture/remove_file.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "recorder/orchestrator/state.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

constexpr std::string_view kRemoveFileTarget = "ovist_recorder::orchestrator::capture";

}  // namespace

void remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  const int err = errno;
  OVIST_LOG_WARN(kRemoveFileTarget, "cannot remove file", {"path", path.string()}, {"err", std::string(std::strerror(err))});
}

void remove_file(ovist_runtime::files::FileOps& ops, const std::filesystem::path& path) {
  auto removed = ops.remove(path);
  if (removed || removed.error().kind == ovist_runtime::files::IoError::Kind::not_found) return;
  OVIST_LOG_WARN(kRemoveFileTarget, "cannot remove file", {"path", path.string()}, {"err", removed.error().message});
}

ovist_runtime::Task<void> remove_file(Orchestrator& state, std::filesystem::path path) {
  auto remove = [files = state.files, path] { remove_file(*files, path); };
  if (!state.blocking) {
    remove();
    co_return;
  }
  auto handle = state.blocking->spawn(std::move(remove));
  if (auto joined = co_await handle.join(); !joined)
    OVIST_LOG_WARN(kRemoveFileTarget, "cannot remove file", {"path", path.string()}, {"err", joined.error().message()});
}

}  // namespace ovist_recorder::orchestrator::capture
