// The link's client view, counted from the change log.
#include "recorder/cloud/link/link_status.h"

#include "recorder/library/changes.h"

namespace ovist_recorder::cloud {

namespace st = ovist_protocol::status;

// Works on a copy of the link, so its URL can be moved out. The remaining fields are read one by
// one around a suspension and are not one atomic view.
ovist_runtime::Task<st::CloudLink> current_link(std::shared_ptr<CloudHandle> cloud) {
  auto link = cloud->link();
  if (!link) co_return st::CloudLink{st::CloudLink::Unlinked{}};
  st::CloudLink::Linked linked;
  linked.url = std::move(link->url);
  linked.device_id = cloud->device_id();
  linked.connected = cloud->connected();
  auto pending = co_await library::changes::count(cloud->library());
  // A failed count is shown as 0 pending changes instead of failing the whole status.
  linked.pending_changes = pending.value_or(0);
  linked.last_synced_at = cloud->last_synced_at();
  linked.sync_clip_list = cloud->sync_clip_list();
  co_return st::CloudLink{std::move(linked)};
}

// For callers that already hold the view, such as link_cloud, whose event and reply then agree.
void send_link_changed(const CloudHandle& cloud, st::CloudLink link) {
  emit_event(cloud, st::DaemonEvent{st::DaemonEvent::CloudLinkChanged{std::move(link)}});
}

ovist_runtime::Task<void> publish_link(std::shared_ptr<CloudHandle> cloud) {
  auto link = co_await current_link(cloud);
  send_link_changed(*cloud, std::move(link));
}

}  // namespace ovist_recorder::cloud
