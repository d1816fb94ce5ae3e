// The working folders of session downloads (".download-{job}" in an exports folder): their
// name, their removal when a download is cancelled, and the removal of those a stopped recorder
// left behind. Orchestrator task only.
#pragma once

#include <filesystem>

#include "protocol/id.h"
#include "runtime/task.h"
#include "orchestrator/clips/jobs.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

// `exports` / ".download-{job}".
std::filesystem::path download_folder(const std::filesystem::path& exports, const ovist_protocol::JobId& job);

// After the entry's task was aborted: shuts its gate, waits (within a deadline) for the file
// calls already under way, then removes its working folder. An entry without one is left alone.
ovist_runtime::Task<void> remove_cancelled_download(OrchestratorServices& services, const ClipJobEntry& entry);

// At start-up, before any job runs: removes the working folders of downloads in the exports
// folders (`exports_folders.h`) that a stored session download of this recorder names and that
// no running job uses. A folder no stored job names (another recorder's download under way on a
// shared library folder) is kept, logged once.
ovist_runtime::Task<void> clear_stale_downloads(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::clips
