// The upload worker's model: what an upload is about (`UploadItem`, two of one item never run at
// once), the unit of work one upload task carries out (`UploadWork`, made from one queue row),
// how the task ends (`UploadOutcome`), and the one rule that sorts a failed cloud operation into
// an outcome (`outcome_of`). Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "protocol/id.h"
#include "protocol/quantities.h"
#include "protocol/status/plan_limit.h"
#include "recorder/cloud/client/cloud_error.h"
#include "recorder/library/derivative_uploads.h"
#include "recorder/library/uploads.h"

namespace ovist_recorder::cloud::upload::worker {

struct UploadItem {
  enum class Kind { session, derivatives, clip };
  Kind kind = Kind::session;
  std::string id;  // the hyphenated identifier

  static UploadItem session(const ovist_protocol::SessionId& id) { return {Kind::session, id.to_string()}; }
  static UploadItem derivatives(const ovist_protocol::SessionId& id) { return {Kind::derivatives, id.to_string()}; }
  static UploadItem clip(const ovist_protocol::ClipId& id) { return {Kind::clip, id.to_string()}; }
  // "Session({id})", "Derivatives({id})" or "Clip({id})".
  std::string display() const;
  bool operator==(const UploadItem&) const = default;
};

struct UploadWork {
  // Announce a session the cloud does not know yet.
  struct OpenSession {
    library::uploads::QueuedSession session;
  };
  // Send the session's next unacknowledged segment.
  struct SessionSegment {
    ovist_protocol::SessionId session_id;
    library::uploads::QueuedSegment segment;
  };
  // Tell the cloud the session has ended.
  struct EndSession {
    ovist_protocol::SessionId session_id;
    ovist_protocol::UnixMillis ended_at;
    ovist_protocol::MediaTime duration;
  };
  // Send a session's pending strips and its peaks.
  struct Derivatives {
    library::derivative_uploads::DerivativeWork work;
  };
  struct Clip {
    library::uploads::QueuedClip clip;
  };

  std::variant<OpenSession, SessionSegment, EndSession, Derivatives, Clip> value;
  UploadItem item() const;
};

struct UploadOutcome {
  enum class Kind { success, offline, failed, refused };
  Kind kind = Kind::success;
  std::string text;
  // With `refused`: the limit of the plan that was hit.
  std::optional<ovist_protocol::status::PlanLimit> limit;

  static UploadOutcome success() { return {}; }
  static UploadOutcome offline(std::string text) { return {Kind::offline, std::move(text), std::nullopt}; }
  static UploadOutcome failed(std::string text) { return {Kind::failed, std::move(text), std::nullopt}; }
  static UploadOutcome refused(std::string text, ovist_protocol::status::PlanLimit limit) {
    return {Kind::refused, std::move(text), std::move(limit)};
  }
  bool operator==(const UploadOutcome&) const = default;
};

// A refusal naming a plan limit is refused; 502 to 504 from the cloud API, an unreachable
// cloud and 5xx from storage are offline; everything else failed. The text is the error's.
UploadOutcome outcome_of(const client::CloudError& error);

}  // namespace ovist_recorder::cloud::upload::worker
