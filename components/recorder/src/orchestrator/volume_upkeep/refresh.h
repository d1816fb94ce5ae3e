// The volume refresh: one round measures what each configured volume holds, finds which are
// present and their space, computes retiring progress, follows a volume found at another mount
// point, chooses `record_target` and lets emptied retired volumes leave the list. Run once at
// start-up after the record-volume claim and at the start of every disk probe. Orchestrator task
// only; slow work runs on the blocking pool while it is awaited. Never fails: every error is
// logged under ovist_recorder::orchestrator::volumes.
#pragma once

#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::volume_upkeep {

ovist_runtime::Task<void> refresh(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::volume_upkeep
