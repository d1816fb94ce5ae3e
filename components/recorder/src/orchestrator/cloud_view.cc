// The cloud side's shared state as the commands see it.
#include "cloud_view.h"

#include "recorder/cloud/handle.h"
#include "recorder/orchestrator/state.h"

namespace ovist_recorder::orchestrator::cloud_view {

namespace st = ovist_protocol::status;

// Two tests in one: a null link handle reads as unlinked, and so does a handle that exists but
// reports no link.
bool linked(const Orchestrator& o) { return o.cloud_link && o.cloud_link->is_linked(); }

st::CloudLink link_status(const OrchestratorServices& o, std::uint32_t pending_changes) {
  if (!o.cloud_link) return st::CloudLink{st::CloudLink::Unlinked{}};
  auto link = o.cloud_link->link();
  // The handle can be there while the PC has no link, so both checks end in `Unlinked` and the
  // fields below are filled only from a link that was read.
  if (!link) return st::CloudLink{st::CloudLink::Unlinked{}};
  st::CloudLink::Linked linked;
  linked.url = std::move(link->url);
  linked.device_id = o.device_id;
  linked.connected = o.cloud_link->connected();
  linked.pending_changes = pending_changes;
  linked.last_synced_at = o.cloud_link->last_synced_at();
  linked.sync_clip_list = o.cloud_link->sync_clip_list();
  return st::CloudLink{std::move(linked)};
}

st::UploadStatus upload_status(const Orchestrator& o) { return o.upload_status->get(); }

void note_role(OrchestratorServices& o, ovist_protocol::settings::DeviceRole role) {
  if (o.cloud_link) o.cloud_link->set_role(role);
}

// Wakes one waiter and carries no role itself, so a changed role has to be set with `note_role`
// first. Without a link handle both calls do nothing.
void wake_role_report(OrchestratorServices& o) {
  if (o.cloud_link) o.cloud_link->role_wake().notify_one();
}

}  // namespace ovist_recorder::orchestrator::cloud_view
