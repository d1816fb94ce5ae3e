/*
 * Reports a backlog problem, with the bytes left to send, once a live session has more segments
 * waiting than the limit allows.
 */
#include "protocol/status/recorder_status.h"

namespace ovist_protocol::status {

std::optional<Problem> upload_backlog(const SessionUpload& upload) {
  if (!upload.live) return std::nullopt;
  // Failed segments count as settled: of 10 segments, 6 uploaded and 1 failed leave 3 waiting. The
  // sum is made in 64 bits, and both subtractions stop at zero instead of wrapping.
  std::uint64_t settled = std::uint64_t{upload.uploaded_segments} + upload.failed_segments;
  std::uint64_t waiting = upload.segments > settled ? upload.segments - settled : 0;
  if (waiting <= kUploadBacklogSegments) return std::nullopt;
  std::uint64_t bytes = upload.bytes.value;
  std::uint64_t sent = upload.uploaded_bytes.value;
  return Problem{Problem::UploadBacklog{Bytes{bytes > sent ? bytes - sent : 0}}};
}

}  // namespace ovist_protocol::status
