/*
 * Gives four job kinds a phrase for use in a message; any other kind gives an empty view.
 */
#include "protocol/jobs/job_spec.h"

namespace ovist_protocol::jobs {

std::string_view JobSpec::unsupported_phrase() const {
  if (is<DetectHighlights>()) return "highlight detection";
  if (is<Replicate>()) return "replication";
  if (is<AccountArchive>()) return "account archives";
  if (is<SaveSession>()) return "saving a whole session";
  return {};
}

}  // namespace ovist_protocol::jobs
