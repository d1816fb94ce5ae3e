// The kind a derivative job reports.
#include "orchestrator/derivative_runs/queues.h"

namespace ovist_recorder::orchestrator::derivative_runs {

namespace jobs = ovist_protocol::jobs;

jobs::DerivativeKind derivative_kind(const jobs::JobSpec& spec) {
  if (const auto* f = spec.get<jobs::JobSpecKinds::Filmstrip>())
    return f->spec.level == jobs::FilmstripLevel::storyboard ? jobs::DerivativeKind::storyboard
                                                             : jobs::DerivativeKind::filmstrip;
  if (spec.get<jobs::JobSpecKinds::Peaks>()) return jobs::DerivativeKind::peaks;
  return jobs::DerivativeKind::poster;
}

}  // namespace ovist_recorder::orchestrator::derivative_runs
