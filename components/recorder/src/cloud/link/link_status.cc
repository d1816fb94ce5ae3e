// The link's client view, counted from the change log.
#include "recorder/cloud/link/link_status.h"

#include "recorder/library/changes.h"

namespace ovist_recorder::cloud {

namespace st = ovist_protocol::status;

ovist_runtime::Task<st::CloudLink> current_link(std::shared_ptr<CloudHandle> cloud) {
  auto link = cloud->link();
  if (!link) co_return st::CloudLink{st::CloudLink::Unlinked{}};
  auto pending = co_await library::changes::count(cloud->library());
  st::CloudLink::Linked linked;
  linked.url = std::move(link->url);
  linked.device_id = cloud->device_id();
  linked.connected = cloud->connected();
  linked.pending_changes = pending.value_or(0);
  linked.sync_clip_list = cloud->sync_clip_list();
  co_return st::CloudLink{std::move(linked)};
}

void publish_link(const CloudHandle& cloud, st::CloudLink link) {
  (void)cloud.events().send(st::DaemonEvent{st::DaemonEvent::CloudLinkChanged{std::move(link)}});
}

}  // namespace ovist_recorder::cloud
