#include "recorder/cloud/handle.h"

namespace ovist_recorder::cloud {

std::shared_ptr<CloudHandle> CloudHandle::create(Init init) {
  return std::shared_ptr<CloudHandle>(new CloudHandle(std::move(init)));
}

CloudHandle::CloudHandle(Init init)
    : lib_(std::move(init.lib)),
      events_(std::move(init.events)),
      device_id_(init.device_id),
      logs_dir_(std::move(init.logs_dir)),
      http_(init.http ? std::move(init.http) : std::make_shared<client::HttpClient>()),
      role_(init.role),
      sync_clip_list_(init.sync_clip_list) {
  if (init.link)
    link_ = LinkState{std::move(init.link->url), std::move(init.link->ingest_url), std::move(init.link->token)};
}

std::optional<LinkState> CloudHandle::link() const {
  std::lock_guard lock(m_);
  return link_;
}

bool CloudHandle::is_linked() const {
  std::lock_guard lock(m_);
  return link_.has_value();
}

void CloudHandle::set_link(std::optional<LinkState> link) {
  std::lock_guard lock(m_);
  link_ = std::move(link);
}

ovist_protocol::settings::DeviceRole CloudHandle::role() const {
  std::lock_guard lock(m_);
  return role_;
}

void CloudHandle::set_role(ovist_protocol::settings::DeviceRole role) {
  std::lock_guard lock(m_);
  role_ = role;
}

}  // namespace ovist_recorder::cloud
