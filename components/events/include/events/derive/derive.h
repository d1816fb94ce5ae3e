// Game events from observations: rounds numbered, matches summarised, duplicates across sources
// merged, weak vision kills dropped, kill streaks counted, auto-clip rules fired. Runs on the
// engine task only. Logs under `ovist_events::derive`.
#pragma once

#include <memory>
#include <vector>

#include "events/engine/observation.h"
#include "events/engine/output.h"
#include "events/pack/pack.h"
#include "protocol/id.h"

namespace ovist_events::derive {

using engine::EngineOutput;
using ovist_protocol::MediaTime;

class DeriveState {
 public:
  // No open match, no rounds, nothing to merge with, no streak.
  DeriveState(ovist_protocol::SessionId session, std::shared_ptr<const pack::Pack> pack);
  ~DeriveState();
  DeriveState(const DeriveState&) = delete;
  DeriveState& operator=(const DeriveState&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One observation at `at` on the session's media time line.
std::vector<EngineOutput> derive(DeriveState& state, MediaTime at, engine::ObservationKind kind,
                                 engine::GameEventSource source, float confidence);
// Housekeeping at `now`: ends a streak whose window has passed, forgets old duplicates.
std::vector<EngineOutput> tick(DeriveState& state, MediaTime now);
// The engine stops at `now`: ends a pending streak and closes an open match.
std::vector<EngineOutput> finish(DeriveState& state, MediaTime now);

}  // namespace ovist_events::derive
