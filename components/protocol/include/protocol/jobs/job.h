// One piece of media work that the recorder queues, runs and reports.
#pragma once

#include <string_view>

#include "protocol/id.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/jobs/job_state.h"
#include "protocol/jobs/placement.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

struct Job {
  JobId id;
  JobSpec spec;
  Placement placement;
  JobState state;
  UnixMillis created_at;
  UnixMillis updated_at;  // the last change of state

  static constexpr std::string_view kJsonName = "Job";
  static constexpr auto fields() {
    using S = Job;
    return json::fields(json::field("id", &S::id), json::field("spec", &S::spec),
                        json::field("placement", &S::placement), json::field("state", &S::state),
                        json::field("createdAt", &S::created_at), json::field("updatedAt", &S::updated_at));
  }
  bool operator==(const Job&) const = default;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<jobs::Job>;
}  // namespace ovist_protocol::json
