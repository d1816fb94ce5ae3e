// Derivatives of streamed sessions that this PC uploads itself: filmstrip strips and audio
// peaks, tracked on the session's queue row and in `upload_strips`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/quantities.h"
#include "recorder/library/library.h"
#include "runtime/task.h"

namespace ovist_recorder::library::derivative_uploads {

using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;
template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

enum class PeaksDue { none, interim, final };
// What the cloud declined: every derivative from this PC, or only the peaks (it makes them).
enum class DeclinedDerivatives { all, peaks };

// Unsent strips a session hands the worker at most per read.
inline constexpr std::int64_t kStripsPerRead = 64;

struct DerivativeWork {
  SessionId session_id;
  PeaksDue peaks_due = PeaksDue::none;
  std::vector<SegmentSeq> strips;
  std::uint32_t derivatives_attempts = 0;
  std::optional<UnixMillis> derivatives_retry_at;
  bool operator==(const DerivativeWork&) const = default;
};

// Whether peaks go up now: the final ones once settled, an update once the local peaks grew by
// a quarter of what the cloud holds (at least 60 s, at most 300 s of media).
PeaksDue peaks_due(std::optional<MediaTime> made, std::optional<MediaTime> sent, bool settled, bool final_sent,
                   bool declined);

// Inside a body: full, announced, not wholly declined sessions with strips or peaks due, in
// queue order.
LibraryResult<std::vector<DerivativeWork>> pending_strips(Connection& conn);

// Never lowers the edge.
Op<std::int64_t> set_peaks_made_until(Library lib, SessionId session, MediaTime edge);
// 1 when this call settled the session.
Op<std::int64_t> settle_derivatives(Library lib, SessionId session);
// Strip rows added; existing rows keep their `sent`.
Op<std::int64_t> add_strip(Library lib, SessionId session, std::vector<SegmentSeq> strips);
Op<std::int64_t> set_peaks_sent(Library lib, SessionId session, MediaTime edge, bool final);
// Also clears the retry state, whether or not a strip matched.
Op<void> mark_strip_sent(Library lib, SessionId session, std::vector<SegmentSeq> strips);
Op<std::int64_t> retry_derivatives_later(Library lib, SessionId session, UnixMillis retry_at);
// "all" is never lowered to "peaks".
Op<std::int64_t> decline_derivatives(Library lib, SessionId session, DeclinedDerivatives declined);

}  // namespace ovist_recorder::library::derivative_uploads
