// The passing copies a media job makes of a span of its source, beside what it writes, when the
// source's edit list hides a lead-in (a thumbnail, a picked frame, a filmstrip, a segment's strip
// or a poster) or an export has several ranges; the job removes its own as it ends, and what a
// crash or power cut left mid-job the next start removes here. Orchestrator task only.
#pragma once

#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

// At start-up, before any job runs: below each folder a job of this recorder may have written to
// (`footage_roots`), removes a passing copy only on proof that it is one of this recorder's:
// its name is the exact name a job gives it, naming a clip, session or job of this library, in
// the folder that job writes it to; it is a regular file, not a link; and no row names it. What
// fails any proof stays: a library folder may be shared with another recorder, whose jobs name
// their copies the same way.
ovist_runtime::Task<void> clear_span_copies(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::clips
