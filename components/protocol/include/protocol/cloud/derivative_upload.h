// A set of derivative files uploaded together, POST "/v1/ingest/derivatives/upload" and
// "/complete": whose files they are (`DerivativeTarget`), the request that lists each file with
// its digest, the cloud's plan for each file, and the completion that lists each file done.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/cloud/upload_plan.h"
#include "protocol/id.h"
#include "protocol/jobs/segment_strip.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::cloud {

namespace json = ovist_protocol::json;

struct DerivativeTargetKinds {
  // Strip records of a session's segments, with their images.
  struct SessionFilmstrip {
    SessionId session_id;
    std::vector<jobs::SegmentStrip> strips;
    static constexpr std::string_view kTag = "sessionFilmstrip";
    static constexpr auto fields() {
      return json::fields(json::field("sessionId", &SessionFilmstrip::session_id),
                          json::field("strips", &SessionFilmstrip::strips));
    }
    bool operator==(const SessionFilmstrip&) const = default;
  };
  // A session's peaks files, covering its media up to `until`.
  struct SessionPeaks {
    SessionId session_id;
    MediaTime until;
    static constexpr std::string_view kTag = "sessionPeaks";
    static constexpr auto fields() {
      return json::fields(json::field("sessionId", &SessionPeaks::session_id),
                          json::field("until", &SessionPeaks::until));
    }
    bool operator==(const SessionPeaks&) const = default;
  };
  // A clip's filmstrip and storyboard, for the video of that SHA-256.
  struct ClipFilmstrip {
    ClipId clip_id;
    std::string video_sha256;
    static constexpr std::string_view kTag = "clipFilmstrip";
    static constexpr auto fields() {
      return json::fields(json::field("clipId", &ClipFilmstrip::clip_id),
                          json::field("videoSha256", &ClipFilmstrip::video_sha256));
    }
    bool operator==(const ClipFilmstrip&) const = default;
  };
  struct ClipPeaks {
    ClipId clip_id;
    std::string video_sha256;
    static constexpr std::string_view kTag = "clipPeaks";
    static constexpr auto fields() {
      return json::fields(json::field("clipId", &ClipPeaks::clip_id),
                          json::field("videoSha256", &ClipPeaks::video_sha256));
    }
    bool operator==(const ClipPeaks&) const = default;
  };
};

struct DerivativeTarget
    : DerivativeTargetKinds,
      json::Tagged<DerivativeTargetKinds::SessionFilmstrip, DerivativeTargetKinds::SessionPeaks,
                   DerivativeTargetKinds::ClipFilmstrip, DerivativeTargetKinds::ClipPeaks> {
  static constexpr std::string_view kJsonName = "DerivativeTarget";
  using Tagged::Tagged;
};

struct DerivativeFileDigest {
  std::string file;
  UploadDigest digest;
  static constexpr std::string_view kJsonName = "DerivativeFileDigest";
  static constexpr auto fields() {
    return json::fields(json::field("file", &DerivativeFileDigest::file),
                        json::field("digest", &DerivativeFileDigest::digest));
  }
  bool operator==(const DerivativeFileDigest&) const = default;
};

// The plan request of a set.
struct DerivativeUploadRequest {
  DerivativeTarget set;
  std::vector<DerivativeFileDigest> files;
  static constexpr std::string_view kJsonName = "DerivativeUploadRequest";
  static constexpr auto fields() {
    return json::fields(json::field("set", &DerivativeUploadRequest::set),
                        json::field("files", &DerivativeUploadRequest::files));
  }
  bool operator==(const DerivativeUploadRequest&) const = default;
};

struct DerivativeFileDone {
  std::string file;
  UploadDone done;
  static constexpr std::string_view kJsonName = "DerivativeFileDone";
  static constexpr auto fields() {
    return json::fields(json::field("file", &DerivativeFileDone::file), json::field("done", &DerivativeFileDone::done));
  }
  bool operator==(const DerivativeFileDone&) const = default;
};

// The completion of a set.
struct DerivativeUploadCompletion {
  DerivativeTarget set;
  std::vector<DerivativeFileDone> files;
  static constexpr std::string_view kJsonName = "DerivativeUploadCompletion";
  static constexpr auto fields() {
    return json::fields(json::field("set", &DerivativeUploadCompletion::set),
                        json::field("files", &DerivativeUploadCompletion::files));
  }
  bool operator==(const DerivativeUploadCompletion&) const = default;
};

// The cloud's plan for one file of a set, named as the request named it.
struct DerivativeFilePlan {
  std::string file;
  UploadPlan plan;
  static constexpr std::string_view kJsonName = "DerivativeFilePlan";
  static constexpr auto fields() {
    return json::fields(json::field("file", &DerivativeFilePlan::file), json::field("plan", &DerivativeFilePlan::plan));
  }
  bool operator==(const DerivativeFilePlan&) const = default;
};

// One plan a file, in the request's order.
struct DerivativeUploadPlan {
  std::vector<DerivativeFilePlan> files;
  static constexpr std::string_view kJsonName = "DerivativeUploadPlan";
  static constexpr auto fields() { return json::fields(json::field("files", &DerivativeUploadPlan::files)); }
  bool operator==(const DerivativeUploadPlan&) const = default;
};

}  // namespace ovist_protocol::cloud

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<cloud::DerivativeTarget>;
extern template struct RecordCodec<cloud::DerivativeFileDigest>;
extern template struct RecordCodec<cloud::DerivativeUploadRequest>;
extern template struct RecordCodec<cloud::DerivativeFileDone>;
extern template struct RecordCodec<cloud::DerivativeUploadCompletion>;
extern template struct RecordCodec<cloud::DerivativeFilePlan>;
extern template struct RecordCodec<cloud::DerivativeUploadPlan>;
}  // namespace ovist_protocol::json
