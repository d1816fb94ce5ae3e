// How far a job has come.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

struct JobStateKinds {
  struct Queued {
    static constexpr std::string_view kTag = "queued";
    static constexpr auto fields() { return json::fields(); }
    bool operator==(const Queued&) const = default;
  };
  // The fraction of the work done, from 0 to 1.
  struct Running {
    float progress = 0;
    static constexpr std::string_view kTag = "running";
    static constexpr auto fields() { return json::fields(json::field("progress", &Running::progress)); }
    bool operator==(const Running&) const = default;
  };
  // The file the job wrote, where there is one; always written, null when none.
  struct Done {
    std::optional<std::string> output;
    static constexpr std::string_view kTag = "done";
    static constexpr auto fields() { return json::fields(json::field("output", &Done::output)); }
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    std::string error;
    static constexpr std::string_view kTag = "failed";
    static constexpr auto fields() { return json::fields(json::field("error", &Failed::error)); }
    bool operator==(const Failed&) const = default;
  };
  struct Cancelled {
    static constexpr std::string_view kTag = "cancelled";
    static constexpr auto fields() { return json::fields(); }
    bool operator==(const Cancelled&) const = default;
  };
};

struct JobState : JobStateKinds,
                  json::Tagged<JobStateKinds::Queued, JobStateKinds::Running, JobStateKinds::Done,
                               JobStateKinds::Failed, JobStateKinds::Cancelled> {
  static constexpr std::string_view kJsonName = "JobState";
  using Tagged::Tagged;

  // Queued and running jobs have not finished yet.
  bool is_finished() const { return !is<Queued>() && !is<Running>(); }
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<jobs::JobState>;
}  // namespace ovist_protocol::json
