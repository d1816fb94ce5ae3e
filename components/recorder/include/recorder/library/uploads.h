// The cloud upload queue: clip files, and sessions streamed to the cloud with their sealed
// segments. The rows survive restarts; the upload worker reads them and reports progress back.
// No operation reads a clock: every stored time comes from the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/id.h"
#include "protocol/library/session.h"
#include "protocol/library/track.h"
#include "protocol/quantities.h"
#include "protocol/status/upload_status.h"
#include "recorder/library/derivative_uploads.h"
#include "recorder/library/library.h"
#include "runtime/task.h"

namespace ovist_recorder::library::uploads {

using ovist_protocol::ClipId;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;
template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

// A queued segment that is neither acknowledged nor failed.
inline constexpr std::string_view kPendingSegmentFilter = "acked_at IS NULL AND failed IS NULL";
// Where a queued segment is read from: its current kept file, else the path it was queued with.
inline constexpr std::string_view kSegmentUploadPath =
    "COALESCE((SELECT g.path FROM segments g WHERE g.session_id = u.session_id AND g.seq = u.seq AND g.dropped_at IS "
    "NULL), u.path)";
// The same for a clip: its current file, else the queued path.
inline constexpr std::string_view kClipUploadPath = "COALESCE((SELECT c.file FROM clips c WHERE c.id = u.clip_id), u.path)";

struct SegmentAckOutcome {
  std::optional<MediaTime> first_pending_start;
  MediaTime acked_end{0};
  bool first_ack = false;
  // The same over the segments the cloud confirmed in the reply to their own upload: the start
  // of the first queued segment not confirmed, and the furthest confirmed end (0 when none).
  std::optional<MediaTime> first_unconfirmed_start;
  MediaTime confirmed_end{0};
  bool operator==(const SegmentAckOutcome&) const = default;
};

struct UploadQueueSummary {
  std::vector<ovist_protocol::status::SessionUpload> sessions;
  std::vector<ovist_protocol::status::ClipUpload> clips;
  ovist_protocol::Bytes queued_bytes{};
  bool operator==(const UploadQueueSummary&) const = default;
};

struct QueuedSegment {
  SegmentSeq seq;
  MediaTime start;
  MediaTime duration;
  ovist_protocol::Bytes size{};
  std::filesystem::path path;
  std::optional<std::string> sha256;
  bool operator==(const QueuedSegment&) const = default;
};

struct QueuedSession {
  SessionId session_id;
  ovist_protocol::library::SessionKind kind = ovist_protocol::library::SessionKind::full;
  UnixMillis started_at;
  std::vector<ovist_protocol::library::TrackInfo> tracks;
  MediaTime segment_duration;
  bool announced = false;
  std::optional<UnixMillis> ended_at;
  std::optional<MediaTime> duration;
  std::uint32_t attempts = 0;
  std::optional<UnixMillis> retry_at;
  std::optional<QueuedSegment> next_segment;
  bool operator==(const QueuedSession&) const = default;
};

struct QueuedClip {
  ClipId clip_id;
  std::filesystem::path path;
  ovist_protocol::Bytes size{};
  std::optional<std::string> sha256;
  std::uint32_t attempts = 0;
  std::optional<UnixMillis> retry_at;
  bool operator==(const QueuedClip&) const = default;
};

struct UploadWork {
  std::vector<QueuedSession> sessions;
  std::vector<QueuedClip> clips;
  std::vector<derivative_uploads::DerivativeWork> derivatives;
};

// Row routines, inside a body.
// The session's pending segment with the lowest number.
LibraryResult<std::optional<QueuedSegment>> next_segments(Connection& conn, const SessionId& session);
// Queues every kept segment of a queued session not queued yet; rows added (0 when not queued).
LibraryResult<std::int64_t> queue_kept_segments(Connection& conn, const SessionId& session);
LibraryResult<std::optional<MediaTime>> first_unacked_start(Connection& conn, const SessionId& session);
// Acknowledged rows and the furthest acknowledged end.
LibraryResult<std::pair<std::int64_t, std::optional<MediaTime>>> acked_extent(Connection& conn,
                                                                              const SessionId& session);

// Clips. Queues a ready clip with a file, not trashed and not in the cloud, with the checksum of
// a present copy on this PC; true when a row was added (an existing row is never changed).
Op<bool> queue_clip(Library lib, ClipId clip, UnixMillis at);
Op<std::optional<std::filesystem::path>> get_clip_upload(Library lib, ClipId clip);
Op<std::int64_t> set_clip_sha256(Library lib, ClipId clip, std::string sha256);
Op<std::int64_t> retry_clip_later(Library lib, ClipId clip, UnixMillis retry_at, std::string error);
Op<std::int64_t> fail_clip_upload(Library lib, ClipId clip, std::string reason);

// Sessions and segments. Results are segment rows added, or rows changed.
Op<std::int64_t> queue_session(Library lib, SessionId session, UnixMillis at, MediaTime segment_duration);
Op<std::int64_t> queue_sealed_segment(Library lib, SessionId session);
// True when this call recorded the end; the first recorded end stays.
Op<bool> end_session_upload(Library lib, SessionId session, UnixMillis ended_at, MediaTime duration);
Op<std::int64_t> mark_announced(Library lib, SessionId session);
Op<std::int64_t> reset_announced(Library lib, SessionId session);
Op<std::int64_t> mark_end_sent(Library lib, SessionId session);
Op<std::int64_t> retry_session_later(Library lib, SessionId session, UnixMillis retry_at, std::string error);
// Acknowledges every row up to `edge` and each listed one; first acknowledgement times stay.
// `confirmed`: the segment whose own upload reply this is; it is marked confirmed too.
Op<SegmentAckOutcome> ack_segments(Library lib, SessionId session, std::optional<SegmentSeq> edge,
                                   std::vector<SegmentSeq> acked, UnixMillis at,
                                   std::optional<SegmentSeq> confirmed = std::nullopt);
Op<std::int64_t> fail_segment_upload(Library lib, SessionId session, SegmentSeq seq, std::string reason);
Op<std::int64_t> set_segment_sha256(Library lib, SessionId session, SegmentSeq seq, std::string sha256);
Op<std::optional<std::filesystem::path>> get_segment_upload(Library lib, SessionId session, SegmentSeq seq);
// At the worker's start: copies missed ends, queues missed segments, settles ended sessions.
Op<void> reconcile_queue(Library lib);
// Per ended session, the prefix of its kept segments confirmed by their own upload replies that
// end at least `margin` before its final edge. A segment the cloud only listed in a session status
// ends the prefix: that word alone never lets footage go.
Op<std::vector<std::pair<SessionId, std::vector<SegmentSeq>>>> session_upload_progress(Library lib, MediaTime margin);

// What the upload status shows: the unfinished sessions, the clips not failed, the bytes to go.
Op<UploadQueueSummary> upload_queue(Library lib);
// What the worker does next: sessions to announce, send a segment of or end (each with its next
// segment), clips to upload, and derivative work. Retry times are for the worker to judge.
Op<UploadWork> next_session_work(Library lib);

}  // namespace ovist_recorder::library::uploads
