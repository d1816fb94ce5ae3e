// The files of exports that were given up: a cancelled export whose work ends after the cancel,
// and what a stopped recorder's cancelled or failed exports left in an exports folder. Only the
// outputs of this recorder's own stored jobs go: an exports folder may be shared with another
// recorder, whose files are named the same way. Orchestrator task only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/task.h"
#include "orchestrator/clips/jobs.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

// The job an export's output name without its extension names: "{clip}-{job}", "sequence-{job}"
// or "session-{job}"; none for any other name.
std::optional<ovist_protocol::JobId> export_job_named_by(std::string_view stem);

// Whether `job` is an export whose output is named `stem` (its name without the extension).
bool names_export(const ovist_protocol::jobs::Job& job, std::string_view stem);

// After a running export's task was aborted: its work may still finish and put the file in
// place, so the output is removed once the work has let go of its request (at the next pass).
void give_up_export(ClipJobState& clip_jobs, const ClipJobEntry& entry);

// Removes the files of given-up exports whose work has ended; those still running wait for a
// later pass. Called by the maintenance tick and right after a cancel.
ovist_runtime::Task<void> remove_given_up_exports(OrchestratorServices& services, ClipJobState& clip_jobs,
                                                  TransferState& transfer_state);

// At start-up, before any job runs: in the exports folders of the record volume, of each
// connected volume and of the library folder, removes the files of exports that a stored job of
// this recorder names and that were cancelled or failed. Files no stored job names are kept.
ovist_runtime::Task<void> clear_given_up_exports(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::clips
