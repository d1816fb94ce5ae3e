/*
 * Limits how often upload status goes out: a change in more than progress is announced at once,
 * and mere byte progress at most once a second. offer keeps the newest status in `latest_` and the
 * last one sent in `announced_`; due tells when a held status may go out.
 */
#include "protocol/status/upload_status.h"

#include <algorithm>
#include <utility>

namespace ovist_protocol::status {

bool differs_beyond_progress(const UploadStatus& a, const UploadStatus& b) {
  if (!(a.state == b.state) || a.cap_kbps != b.cap_kbps) return true;
  // Byte counts are left out on purpose, as they are the progress that may wait; a changed segment
  // count is announced at once.
  auto same_session = [](const SessionUpload& x, const SessionUpload& y) {
    return x.session_id == y.session_id && x.live == y.live && x.segments == y.segments &&
           x.uploaded_segments == y.uploaded_segments && x.failed_segments == y.failed_segments;
  };
  auto same_clip = [](const ClipUpload& x, const ClipUpload& y) { return x.clip_id == y.clip_id; };
  return !std::ranges::equal(a.sessions, b.sessions, same_session) ||
         !std::ranges::equal(a.clips, b.clips, same_clip);
}

UploadAnnouncer::Outcome UploadAnnouncer::offer(UploadStatus status, Clock::time_point now) {
  constexpr auto kWindow = std::chrono::seconds(1);
  // A status that has returned to the announced one needs no sending. Storing it also clears a
  // pending change, since due then finds both equal.
  if (announced_ && status == *announced_) {
    if (status == latest_) return Outcome::dropped;
    latest_ = std::move(status);
    return Outcome::kept;
  }
  const bool announce = !announced_ || differs_beyond_progress(status, *announced_) || now - announced_at_ >= kWindow;
  if (!announce) {
    if (status == latest_) return Outcome::dropped;
    latest_ = std::move(status);
    return Outcome::kept;
  }
  latest_ = status;
  announced_ = std::move(status);
  announced_at_ = now;
  return Outcome::announce;
}

std::optional<UploadAnnouncer::Clock::time_point> UploadAnnouncer::due() const {
  if (!announced_ || latest_ == *announced_) return std::nullopt;
  // This delay must equal the window in offer; as the test there is `>=`, a changed status offered
  // exactly at this time is announced.
  return announced_at_ + std::chrono::seconds(1);
}

}  // namespace ovist_protocol::status
