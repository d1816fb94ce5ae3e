// Names of the clip job kinds in log lines.
#include "orchestrator/clips/jobs.h"

namespace ovist_recorder::orchestrator::clips {

std::string_view job_kind_name(ClipJobKind kind) {
  switch (kind) {
    case ClipJobKind::cut: return "cut";
    case ClipJobKind::thumbnail: return "thumbnail";
    case ClipJobKind::export_: return "export";
  }
  return "cut";
}

}  // namespace ovist_recorder::orchestrator::clips
