// The cloud side's shared state as the commands see it.
#include "orchestrator/cloud_view/cloud_view.h"

#include "recorder/cloud/handle.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::cloud_view {

namespace st = ovist_protocol::status;

// The null test comes first, so without a link handle the answer is false and `is_linked` isn't
// called.
bool linked(const OrchestratorServices& services) { return services.cloud_link && services.cloud_link->is_linked(); }

// The link is read once and tested, so a handle without a link gives `Unlinked` just as a missing
// handle does. The count of pending changes comes from the caller and is dropped in both of those
// cases.
st::CloudLink link_status(const OrchestratorServices& services, std::uint32_t pending_changes) {
  if (!services.cloud_link) return st::CloudLink{st::CloudLink::Unlinked{}};
  auto link = services.cloud_link->link();
  if (!link) return st::CloudLink{st::CloudLink::Unlinked{}};
  st::CloudLink::Linked linked;
  linked.url = std::move(link->url);
  linked.device_id = services.device_id;
  linked.connected = services.cloud_link->connected();
  linked.pending_changes = pending_changes;
  linked.last_synced_at = services.cloud_link->last_synced_at();
  linked.sync_clip_list = services.cloud_link->sync_clip_list();
  return st::CloudLink{std::move(linked)};
}

// Unlike the link handle, `upload_status` is dereferenced without a test, so it must be set before
// this is called, even on an unlinked PC.
st::UploadStatus upload_status(const OrchestratorServices& services) { return services.upload_status->get(); }

void note_role(OrchestratorServices& services, ovist_protocol::settings::DeviceRole role) {
  if (services.cloud_link) services.cloud_link->set_role(role);
}

void wake_role_report(OrchestratorServices& services) {
  if (services.cloud_link) services.cloud_link->role_wake().notify_one();
}

}  // namespace ovist_recorder::orchestrator::cloud_view
