// The working folders of session downloads.
#include "orchestrator/clips/download_folders.h"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "recorder/fs/remove_path.h"
#include "recorder/library/jobs.h"
#include "runtime/log.h"
#include "orchestrator/clips/exports_folders.h"
#include "orchestrator/clips/log_target.h"
#include "orchestrator/transfers/file_gate.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace sfs = std::filesystem;

constexpr std::string_view kPrefix = ".download-";
// One file call of the stopped task may still run (a write of a piece, a flush of a segment).
constexpr std::chrono::seconds kFileWorkDeadline{60};

ovist_runtime::Task<void> remove_folder(OrchestratorServices& services, sfs::path folder) {
  std::expected<void, std::string> removed;
  if (services.blocking) {
    removed = co_await fs::remove_path(*services.blocking, services.files, folder);
  } else {
    std::error_code ec;
    sfs::remove_all(folder, ec);
    if (ec) removed = std::unexpected(fmt::format("cannot remove {}: {}", folder.string(), ec.message()));
  }
  if (!removed)
    OVIST_LOG_WARN(kTarget, "cannot remove a session download's working folder", {"path", folder.string()},
                   {"err", removed.error()});
}

// The working folders in `exports` whose job is not in `running`, with their job. A link or a
// file of that name is nobody's working folder. Blocking.
std::vector<std::pair<sfs::path, ovist_protocol::JobId>> stale_in(const sfs::path& exports,
                                                                 const std::set<ovist_protocol::JobId>& running) {
  std::vector<std::pair<sfs::path, ovist_protocol::JobId>> out;
  std::error_code ec;
  sfs::directory_iterator it(exports, ec);
  if (ec) return out;
  for (const auto& entry : it) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    auto id = ovist_protocol::JobId::parse(std::string_view(name).substr(kPrefix.size()));
    if (!id || running.contains(*id)) continue;
    std::error_code kind_ec;
    if (!entry.is_directory(kind_ec) || entry.is_symlink(kind_ec)) continue;
    out.emplace_back(entry.path(), *id);
  }
  return out;
}

}  // namespace

sfs::path download_folder(const sfs::path& exports, const ovist_protocol::JobId& job) {
  return exports / fmt::format("{}{}", kPrefix, job.to_string());
}

ovist_runtime::Task<void> remove_cancelled_download(OrchestratorServices& services, const ClipJobEntry& entry) {
  if (!entry.working) co_return;
  // Not inside a condition with `&&`: GCC 12 may run the awaited call whatever its left side.
  if (entry.gate) {
    bool stopped = co_await entry.gate->shut_and_wait(kFileWorkDeadline);
    if (!stopped)
      OVIST_LOG_WARN(kTarget, "a cancelled download's file work did not stop in time",
                     {"job_id", entry.job.id.to_string()});
  }
  co_await remove_folder(services, *entry.working);
}

ovist_runtime::Task<void> clear_stale_downloads(Orchestrator& state) {
  const auto exports = exports_folders(state);
  std::set<ovist_protocol::JobId> running;
  for (const auto& [id, entry] : state.jobs) running.insert(id);

  auto look = [exports, running] {
    std::vector<std::pair<sfs::path, ovist_protocol::JobId>> out;
    for (const auto& folder : exports)
      for (auto& p : stale_in(folder, running)) out.push_back(std::move(p));
    return out;
  };
  std::vector<std::pair<sfs::path, ovist_protocol::JobId>> stale;
  if (state.blocking) {
    auto handle = state.blocking->spawn(std::move(look));
    auto joined = co_await handle.join();
    if (joined) stale = std::move(*joined);
  } else {
    stale = look();
  }
  for (auto& [folder, job] : stale) {
    // A library folder may be shared with another recorder, whose downloads under way are named
    // the same way: only a folder that a job this recorder stored names is its own leftover.
    auto stored = co_await library::jobs::get_job(state.library, job);
    if (!stored || !*stored || !(*stored)->spec.is<ovist_protocol::jobs::JobSpecKinds::SaveSession>()) {
      OVIST_LOG_INFO(kTarget, "keeping a session download's working folder that no job of this recorder names",
                     {"path", folder.string()});
      continue;
    }
    OVIST_LOG_INFO(kTarget, "removing the working folder of an interrupted session download",
                   {"path", folder.string()});
    co_await remove_folder(state, std::move(folder));
  }
}

}  // namespace ovist_recorder::orchestrator::clips
