// Queueing clips and the recorded session for the cloud, and the worker's switches from the
// settings and the capture slot.
#include "orchestrator/uploads/queue.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recorder/cloud/handle.h"
#include "recorder/derivatives/folders.h"
#include "recorder/derivatives/listing.h"
#include "recorder/library/derivative_uploads.h"
#include "recorder/library/sessions.h"
#include "recorder/library/uploads.h"
#include "runtime/log.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/cloud_view/cloud_view.h"
#include "orchestrator/state.h"
#include "orchestrator/uploads/log_target.h"

namespace ovist_recorder::orchestrator::uploads {
namespace {

using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;

// What a session's derivative folder already holds for the cloud.
struct MadeDerivatives {
  std::vector<SegmentSeq> strips;
  // When empty, queue_made_derivatives leaves the session's peaks mark as it is.
  std::optional<MediaTime> peaks_until;
};

// Reads the folder on the calling thread, so queue_made_derivatives hands it to the blocking pool
// when there is one and calls it directly otherwise.
MadeDerivatives read_made(const std::filesystem::path& folder) {
  return MadeDerivatives{derivatives::list_strips(folder),
                         derivatives::peaks_summary(folder)};
}

// The strips and peaks made for a queued session before it was queued (those made later are
// queued as their jobs finish); the error's text when a step failed.
ovist_runtime::Task<std::optional<std::string>> queue_made_derivatives(OrchestratorServices& services,
                                                                       ovist_protocol::SessionId session) {
  auto dir = co_await library::sessions::session_dir(services.library, session);
  if (!dir) co_return dir.error().message();
  // A session with no directory, or with no derivative folder for it, has nothing to add. That
  // returns nullopt, which the caller reads as success.
  if (!*dir) co_return std::nullopt;
  const auto folder = derivatives::session_folder_of_dir(**dir, session);
  if (!folder) co_return std::nullopt;
  MadeDerivatives made;
  if (!services.blocking) {
    made = read_made(*folder);
  } else {
    // The folder is copied into the job, so the pool thread does not read this coroutine's frame.
    // A failed join ends the step before anything is added to the queue.
    auto reading = services.blocking->spawn([folder = *folder] { return read_made(folder); });
    auto read = co_await reading.join();
    if (!read) co_return read.error().message();
    made = std::move(*read);
  }
  // The strips and the peaks mark are two separate library calls, so an error from the second
  // leaves the strips already queued.
  auto added = co_await library::derivative_uploads::add_strip(services.library, session, std::move(made.strips));
  if (!added) co_return added.error().message();
  if (!made.peaks_until) co_return std::nullopt;
  auto raised =
      co_await library::derivative_uploads::set_peaks_made_until(services.library, session, *made.peaks_until);
  if (!raised) co_return raised.error().message();
  co_return std::nullopt;
}

}  // namespace

ovist_runtime::Task<void> queue_clip(OrchestratorServices& services, SettingsState& settings_state,
                                     const ovist_protocol::library::Clip& clip) {
  if (!cloud_view::linked(services) || !settings_state.pc_settings.sync_clip_list) co_return;
  // With streaming on, the star is not looked at. With it off, a starred clip passes only while
  // upload_starred is on, and an unstarred clip is never queued.
  if (!settings_state.pc_settings.cloud.stream_sessions &&
      !(clip.starred && settings_state.account_settings.storage.upload_starred))
    co_return;
  // Copied before the first suspension, so the log line after it does not read the caller's clip
  // through the reference.
  const auto id = clip.id;
  auto added = co_await library::uploads::queue_clip(services.library, id, services.clock());
  if (!added) {
    OVIST_LOG_ERROR(kTarget, "cannot queue the clip for upload", {"clip_id", id.to_string()},
                    {"err", added.error().message()});
    co_return;
  }
  // False means the library added no row, so there is nothing new to wake the worker for.
  if (*added) services.cloud_link->uploads()->wake();
}

ovist_runtime::Task<void> queue_session(OrchestratorServices& services, SettingsState& settings_state,
                                        CaptureState& capture_state) {
  if (!settings_state.pc_settings.cloud.stream_sessions || !cloud_view::linked(services)) co_return;
  const auto* record = capture::running(capture_state);
  if (!record || !record->full_session) co_return;
  // The record belongs to the capture state, which may change while this coroutine is suspended;
  // after this line only the copied id is used.
  const auto session = record->session_id;
  auto queued = co_await library::uploads::queue_session(services.library, session, services.clock(),
                                                         settings_state.settings.capture.segment);
  // Both steps report through this one text. The derivatives are tried only once the session
  // itself is queued, and an error from either step skips the wake at the end.
  std::optional<std::string> failed;
  if (!queued) failed = queued.error().message();
  else
    failed = co_await queue_made_derivatives(services, session);
  if (failed) {
    OVIST_LOG_ERROR(kTarget, "cannot queue the session for upload", {"session_id", session.to_string()},
                    {"err", *failed});
    co_return;
  }
  services.cloud_link->uploads()->wake();
}

// Needs only the cloud_link object, where the queueing functions ask cloud_view::linked. It does
// not suspend, so the cap and the capturing flag come from the same moment.
void steer_uploads(OrchestratorServices& services, SettingsState& settings_state, CaptureState& capture_state) {
  if (!services.cloud_link) return;
  const auto& control = services.cloud_link->uploads();
  control->set_cap(settings_state.pc_settings.cloud.upload_cap_kbps);
  control->set_capturing(capture::running(capture_state) != nullptr);
}

}  // namespace ovist_recorder::orchestrator::uploads
