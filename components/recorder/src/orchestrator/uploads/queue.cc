// Queueing clips for the cloud, and the worker's switches from the settings and the capture slot.
#include "recorder/orchestrator/uploads/queue.h"

#include "orchestrator/cloud_view.h"
#include "recorder/cloud/handle.h"
#include "recorder/library/uploads.h"
#include "recorder/orchestrator/capture/slot.h"
#include "recorder/orchestrator/state.h"
#include "runtime/log.h"
#include "orchestrator/uploads/log_target.h"

namespace ovist_recorder::orchestrator::uploads {

ovist_runtime::Task<void> queue_clip(Orchestrator& o, const ovist_protocol::library::Clip& clip) {
  if (!cloud_view::linked(o) || !o.pc_settings.sync_clip_list) co_return;
  if (!o.pc_settings.cloud.stream_sessions && !(clip.starred && o.account_settings.storage.upload_starred)) co_return;
  const auto id = clip.id;
  auto added = co_await library::uploads::queue_clip(o.library, id, o.clock());
  if (!added) {
    OVIST_LOG_ERROR(kTarget, "cannot queue the clip for upload", {"clip_id", id.to_string()},
                    {"err", added.error().message()});
    co_return;
  }
  if (*added) o.cloud_link->uploads()->wake();
}

void steer_uploads(Orchestrator& o) {
  if (!o.cloud_link) return;
  const auto& control = o.cloud_link->uploads();
  control->set_cap(o.pc_settings.cloud.upload_cap_kbps);
  control->set_capturing(capture::running(o) != nullptr);
}

}  // namespace ovist_recorder::orchestrator::uploads
