// `createJob` for exports, export sequences and session downloads: everything the job needs is
// resolved (files, checked ranges, audio mixes, segment leases) before the job is stored, so a
// refusal leaves no job. Called by create_job; orchestrator task only.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/jobs/job.h"
#include "protocol/jobs/job_spec.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

using JobAnswer = std::expected<ovist_protocol::jobs::Job, ovist_protocol::api::CommandError>;

// <record volume>/exports/<clip>-<job>.
ovist_runtime::Task<JobAnswer> create_export(Orchestrator& state, ovist_protocol::jobs::JobSpecKinds::Export spec);
// <record volume>/exports/sequence-<job>; the session pieces' leases go with the job.
ovist_runtime::Task<JobAnswer> create_export_sequence(Orchestrator& state,
                                                      ovist_protocol::jobs::JobSpecKinds::ExportSequence spec);
// <record volume>/exports/session-<job>, downloaded through the working folder
// <record volume>/exports/.download-<job>. Without a cloud link: conflict "this PC is not linked
// to Halvane Cloud".
ovist_runtime::Task<JobAnswer> create_session_download(Orchestrator& state,
                                                       ovist_protocol::jobs::JobSpecKinds::SaveSession spec);

}  // namespace ovist_recorder::orchestrator::clips
