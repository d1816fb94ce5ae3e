// The cloud side's shared state for one recorder run, built by the daemon start from what the
// library stored (the link, the role, `syncClipList`) and shared by every task of the cloud side.
// Any thread: each member is atomic or behind its own lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/id.h"
#include "protocol/settings/device_role.h"
#include "protocol/status/daemon_event.h"
#include "recorder/cloud/client/http_client.h"
#include "recorder/library/cloud_link.h"
#include "recorder/library/library.h"
#include "runtime/broadcast.h"
#include "runtime/notify.h"
#include "runtime/semaphore.h"

namespace ovist_recorder::cloud {

// The link while the PC is linked. The token is a credential: never logged or shown.
struct LinkState {
  std::string url;
  std::string ingest_url;
  std::string token;
};

class CloudHandle {
 public:
  using EventSender = ovist_runtime::broadcast::Sender<ovist_protocol::status::DaemonEvent>;
  struct Init {
    library::Library lib;
    EventSender events;
    ovist_protocol::DeviceId device_id;
    std::optional<library::cloud_link::CloudLink> link;
    std::filesystem::path logs_dir;
    ovist_protocol::settings::DeviceRole role = ovist_protocol::settings::DeviceRole::recorder;
    bool sync_clip_list = false;
    // The recorder's one HTTP client; none: one with the default settings.
    std::shared_ptr<client::HttpClient> http;
  };
  static std::shared_ptr<CloudHandle> create(Init init);

  const library::Library& library() const { return lib_; }
  EventSender events() const { return events_; }
  const ovist_protocol::DeviceId& device_id() const { return device_id_; }
  const std::filesystem::path& logs_dir() const { return logs_dir_; }
  client::HttpClient& http() const { return *http_; }

  std::optional<LinkState> link() const;
  bool is_linked() const;
  void set_link(std::optional<LinkState> link);

  ovist_protocol::settings::DeviceRole role() const;
  void set_role(ovist_protocol::settings::DeviceRole role);
  bool sync_clip_list() const { return sync_clip_list_.load(); }
  bool swap_sync_clip_list(bool on) { return sync_clip_list_.exchange(on); }
  bool connected() const { return connected_.load(); }
  void set_connected(bool on) { connected_.store(on); }

  // Wake-ups that keep one permit: a catalog sync now, a diagnostics upload now.
  ovist_runtime::sync::Notify& sync_wake() { return sync_wake_; }
  ovist_runtime::sync::Notify& diagnostics_wake() { return diagnostics_wake_; }
  // Held by pairing and unlinking for their whole run, so one of them runs at a time, the
  // others waiting in arrival order.
  ovist_runtime::sync::Semaphore& link_lock() { return link_lock_; }

 private:
  explicit CloudHandle(Init init);

  library::Library lib_;
  EventSender events_;
  ovist_protocol::DeviceId device_id_;
  std::filesystem::path logs_dir_;
  std::shared_ptr<client::HttpClient> http_;
  mutable std::mutex m_;
  std::optional<LinkState> link_;                 // m_
  ovist_protocol::settings::DeviceRole role_;     // m_
  std::atomic<bool> sync_clip_list_;
  std::atomic<bool> connected_{false};
  ovist_runtime::sync::Notify sync_wake_;
  ovist_runtime::sync::Notify diagnostics_wake_;
  ovist_runtime::sync::Semaphore link_lock_{1};
};

}  // namespace ovist_recorder::cloud
