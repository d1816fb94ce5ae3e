// What the cloud upload queue is doing, and when a new status is worth announcing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"
#include "protocol/status/plan_limit.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

struct UploadPauseKinds {
  using SignedOut = json::Unit<"signedOut">;
  struct Offline {
    UnixMillis retry_at{};
    static constexpr std::string_view kTag = "offline";
    static constexpr auto fields() { return json::fields(json::field("retryAt", &Offline::retry_at)); }
    bool operator==(const Offline&) const = default;
  };
  using User = json::Unit<"user">;
  struct PlanLimit {
    status::PlanLimit limit;
    static constexpr std::string_view kTag = "planLimit";
    static constexpr auto fields() { return json::fields(json::field("limit", &PlanLimit::limit)); }
    bool operator==(const PlanLimit&) const = default;
  };
};

struct UploadPause : UploadPauseKinds,
                     json::Tagged<UploadPauseKinds::SignedOut, UploadPauseKinds::Offline, UploadPauseKinds::User,
                                  UploadPauseKinds::PlanLimit> {
  static constexpr std::string_view kJsonName = "UploadPause";
  using Tagged::Tagged;
};

struct UploadStateKinds {
  using Idle = json::Unit<"idle">;
  using Uploading = json::Unit<"uploading">;
  struct Paused {
    UploadPause reason;
    static constexpr std::string_view kTag = "paused";
    static constexpr auto fields() { return json::fields(json::field("reason", &Paused::reason)); }
    bool operator==(const Paused&) const = default;
  };
};

struct UploadState : UploadStateKinds,
                     json::Tagged<UploadStateKinds::Idle, UploadStateKinds::Uploading, UploadStateKinds::Paused> {
  static constexpr std::string_view kJsonName = "UploadState";
  using Tagged::Tagged;
};

struct SessionUpload {
  SessionId session_id;
  bool live = false;
  std::uint32_t segments = 0;
  std::uint32_t uploaded_segments = 0;
  std::uint32_t failed_segments = 0;
  Bytes bytes{};
  Bytes uploaded_bytes{};

  static constexpr std::string_view kJsonName = "SessionUpload";
  static constexpr auto fields() {
    using S = SessionUpload;
    return json::fields(json::field("sessionId", &S::session_id), json::field("live", &S::live),
                        json::field("segments", &S::segments), json::field("uploadedSegments", &S::uploaded_segments),
                        json::field("failedSegments", &S::failed_segments), json::field("bytes", &S::bytes),
                        json::field("uploadedBytes", &S::uploaded_bytes));
  }
  bool operator==(const SessionUpload&) const = default;
};

struct ClipUpload {
  ClipId clip_id;
  Bytes bytes{};
  Bytes uploaded_bytes{};

  static constexpr std::string_view kJsonName = "ClipUpload";
  static constexpr auto fields() {
    using S = ClipUpload;
    return json::fields(json::field("clipId", &S::clip_id), json::field("bytes", &S::bytes),
                        json::field("uploadedBytes", &S::uploaded_bytes));
  }
  bool operator==(const ClipUpload&) const = default;
};

struct UploadStatus {
  UploadState state;
  Bytes queued_bytes{};
  std::uint64_t bytes_per_second = 0;
  std::optional<std::uint32_t> cap_kbps;
  std::vector<SessionUpload> sessions;
  std::vector<ClipUpload> clips;

  static constexpr std::string_view kJsonName = "UploadStatus";
  static constexpr auto fields() {
    using S = UploadStatus;
    return json::fields(json::field("state", &S::state), json::field("queuedBytes", &S::queued_bytes),
                        json::field("bytesPerSecond", &S::bytes_per_second), json::field("capKbps", &S::cap_kbps),
                        json::field("sessions", &S::sessions), json::field("clips", &S::clips));
  }
  bool operator==(const UploadStatus&) const = default;
};

// True when `a` and `b` differ in more than the byte counts that move while uploads run
// (`queuedBytes`, `bytesPerSecond` and the items' `bytes` and `uploadedBytes`).
bool differs_beyond_progress(const UploadStatus& a, const UploadStatus& b);

// Keeps the latest upload status and decides which ones go out as `uploadsChanged`. Each new
// status is weighed against the last one announced, so progress that came within a second of an
// announcement goes out once that second has passed, even when nothing moved since.
class UploadAnnouncer {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Outcome { dropped, kept, announce };

  // Dropped when there is nothing new to keep: the status equals the last one announced, or the
  // one kept already while its second has not passed. Otherwise kept, and announced when it
  // differs from the last announced beyond progress, when nothing was announced yet, or a whole
  // second after the last announcement.
  Outcome offer(UploadStatus status, Clock::time_point now);
  const UploadStatus& latest() const { return latest_; }
  // When the kept status, which differs from the last one announced, may go out; none when
  // nothing waits.
  std::optional<Clock::time_point> due() const;

 private:
  UploadStatus latest_;
  std::optional<UploadStatus> announced_;
  Clock::time_point announced_at_{};
};

}  // namespace ovist_protocol::status

namespace ovist_protocol::json {

// The rate shows as Bytes in the diagnostic form; the JSON forms are the shared ones.
template <>
struct Diagnostic<status::UploadStatus> {
  using T = status::UploadStatus;
  static void debug(std::string& out, const T& v) {
    out += "UploadStatus { state: " + debug_form(v.state) + ", queued_bytes: " + debug_form(v.queued_bytes) +
           ", bytes_per_second: " + debug_form(Bytes{v.bytes_per_second}) + ", cap_kbps: " + debug_form(v.cap_kbps) +
           ", sessions: " + debug_form(v.sessions) + ", clips: " + debug_form(v.clips) + " }";
  }
};

}  // namespace ovist_protocol::json

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<status::UploadPause>;
extern template struct TaggedCodec<status::UploadState>;
extern template struct RecordCodec<status::SessionUpload>;
extern template struct RecordCodec<status::ClipUpload>;
extern template struct RecordCodec<status::UploadStatus>;
}  // namespace ovist_protocol::json
