// Deleting an unwanted file, logging any failure but a missing file.
#include "recorder/orchestrator/capture/remove_file.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "recorder/orchestrator/state.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

// Unlinks unwanted files, either on the calling thread or through the blocking pool. The coroutine
// overload wraps the plain removal in a closure and hands it to remove_on_pool, which runs it
// under a shared count and waits for it only up to a time limit. A failed removal ends in a
// warning; no caller gets it as a result.
constexpr std::string_view kRemoveFileTarget = "ovist_recorder::orchestrator::capture";

// One count of a removal under way, given back when the pool is done with the removal, whether
// it ran or the pool dropped it.
class Counted {
 public:
  explicit Counted(std::shared_ptr<std::atomic<int>> n) : n_(std::move(n)) {
    if (n_) n_->fetch_add(1);
  }
  // Moving empties the source's pointer, so one holder gives the count back: 0 becomes 1 on
  // construction, stays 1 through the moves into the job, and returns to 0 once.
  Counted(Counted&&) = default;
  Counted& operator=(Counted&&) = delete;
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() {
    if (n_) n_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<int>> n_;
};

}  // namespace

void remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  // Saved before the log arguments are built, because allocating the strings may change errno.
  const int err = errno;
  OVIST_LOG_WARN(kRemoveFileTarget, "cannot remove file", {"path", path.string()},
                 {"err", std::string(std::strerror(err))});
}

void remove_file(ovist_runtime::files::FileOps& ops, const std::filesystem::path& path) {
  auto removed = ops.remove(path);
  if (removed || removed.error().kind == ovist_runtime::files::IoError::Kind::not_found) return;
  OVIST_LOG_WARN(kRemoveFileTarget, "cannot remove file", {"path", path.string()}, {"err", removed.error().message});
}

ovist_runtime::Task<void> remove_on_pool(ovist_runtime::BlockingPool& pool, std::shared_ptr<std::atomic<int>> under_way,
                                         std::function<void()> remove) {
  // The job owns the count, not this coroutine: it rises before the spawn and still stands if the
  // wait below ends first.
  auto job = [counted = Counted(std::move(under_way)), remove = std::move(remove)] { remove(); };
  auto handle = pool.spawn(std::move(job));
  (void)co_await ovist_runtime::select(handle.join(), ovist_runtime::time::sleep(kRemovalWait));
}

ovist_runtime::Task<void> remove_file(OrchestratorServices& services, TransferState& transfer_state,
                                      std::filesystem::path path) {
  if (!services.blocking) {
    remove_file(*services.files, path);
    co_return;
  }
  std::function<void()> remove = [files = services.files, path] { remove_file(*files, path); };
  co_await remove_on_pool(*services.blocking, transfer_state.removals_under_way, std::move(remove));
}

}  // namespace ovist_recorder::orchestrator::capture
