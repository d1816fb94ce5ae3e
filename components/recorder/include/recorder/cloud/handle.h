// The cloud side's shared state for one recorder run, built by the daemon start from what the
// library stored (the link, the role, `syncClipList`) and shared by every task of the cloud side.
// Any thread: each member is atomic or behind its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/quantities.h"
#include "protocol/settings/device_role.h"
#include "protocol/status/daemon_event.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/client/http_client.h"
#include "recorder/cloud/clock.h"
#include "recorder/cloud/icons/program_info.h"
#include "recorder/cloud/playback/direct/handle.h"
#include "recorder/cloud/playback/registry.h"
#include "recorder/cloud/upload/control.h"
#include "recorder/cloud/upload/pace/pacer.h"
#include "recorder/library/cloud_link.h"
#include "recorder/library/library.h"
#include "runtime/blocking.h"
#include "runtime/broadcast.h"
#include "runtime/notify.h"
#include "runtime/semaphore.h"
#include "runtime/watch.h"

namespace ovist_recorder::cloud {

// The link while the PC is linked. The token is a credential: never logged or shown.
struct LinkState {
  std::string url;
  std::string ingest_url;
  std::string token;
  bool operator==(const LinkState&) const = default;
};

// The last diagnostic log upload the cloud took in this run: a hash of its text and when.
struct LastLogUpload {
  std::uint64_t hash = 0;
  Clock::time_point at{};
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
    // The cloud side's clock; none: the system's.
    std::shared_ptr<Clock> clock{};
    // The limits of the link's requests.
    client::Timeouts timeouts{};
    // Where playbacks keep their pieces (the data directory's `playback` folder).
    std::filesystem::path playback_dir{};
    // The blocking pool for file work (hashing pieces, uploads); none: a small pool of the handle's own.
    ovist_runtime::BlockingPool* blocking = nullptr;
    // Takes the viewers' offers; none: every offer is refused and playbacks go by the relay.
    std::shared_ptr<playback::direct::DirectOpener> direct_opener{};
    // Where game icons come from; none: the processes of this system.
    std::shared_ptr<const icons::ProgramInfo> program_info{};
  };
  static std::shared_ptr<CloudHandle> create(Init init);

  const library::Library& library() const { return lib_; }
  EventSender events() const { return events_; }
  const ovist_protocol::DeviceId& device_id() const { return device_id_; }
  const std::filesystem::path& logs_dir() const { return logs_dir_; }
  client::HttpClient& http() const { return *http_; }
  const std::shared_ptr<client::HttpClient>& http_client() const { return http_; }
  const client::Timeouts& timeouts() const { return timeouts_; }
  const std::shared_ptr<Clock>& clock() const { return clock_; }
  // The one pacer of the footage that leaves this PC.
  const std::shared_ptr<upload::pace::Pacer>& pacer() const { return pacer_; }
  // The upload worker's control block, over that pacer.
  const std::shared_ptr<upload::UploadControl>& uploads() const { return uploads_; }
  const std::shared_ptr<const icons::ProgramInfo>& program_info() const { return program_info_; }
  // Games whose icon was offered in this run and link; true when `game` was not noted yet.
  // Unlinking forgets them.
  bool note_icon_offer(const std::string& game);
  playback::Registry& playbacks() { return playbacks_; }
  const std::filesystem::path& playback_dir() const { return playback_dir_; }
  ovist_runtime::BlockingPool& blocking() const { return *blocking_; }
  const std::shared_ptr<playback::direct::DirectOpener>& direct_opener() const { return direct_opener_; }
  // How long a playback waits for the viewer: for its direct channel to open, and for a relay
  // request after the channel dropped. Set once by the daemon start.
  Clock::duration direct_wait() const;
  void set_direct_wait(Clock::duration wait);

  // The link, watched: replacing it wakes every task that follows it.
  std::optional<LinkState> link() const;
  bool is_linked() const;
  void set_link(std::optional<LinkState> link);
  ovist_runtime::watch::Receiver<std::optional<LinkState>> watch_link() const;

  ovist_protocol::settings::DeviceRole role() const;
  void set_role(ovist_protocol::settings::DeviceRole role);
  bool sync_clip_list() const { return sync_clip_list_.load(); }
  bool swap_sync_clip_list(bool on) { return sync_clip_list_.exchange(on); }
  bool connected() const { return connected_.load(); }
  void set_connected(bool on) { connected_.store(on); }
  bool swap_connected(bool on) { return connected_.exchange(on); }
  // Set by the first successful role report of the run.
  bool role_reported() const { return role_reported_.load(); }
  void set_role_reported() { role_reported_.store(true); }
  // When a catalog push or feed pull last succeeded in this run.
  std::optional<ovist_protocol::UnixMillis> last_synced_at() const;
  void set_last_synced_at(ovist_protocol::UnixMillis at);
  // None until a log upload completes; kept in memory only.
  std::optional<LastLogUpload> last_log_upload() const;
  void set_last_log_upload(LastLogUpload upload);

  // Called each time a gateway session has connected; none by default. Set once, before the
  // gateway loop starts.
  void set_connect_hook(std::function<void()> hook);
  void connected_hook() const;

  // Wake-ups that keep one permit: a catalog sync now, a diagnostics upload now, a role report
  // now.
  ovist_runtime::sync::Notify& sync_wake() { return sync_wake_; }
  ovist_runtime::sync::Notify& diagnostics_wake() { return diagnostics_wake_; }
  ovist_runtime::sync::Notify& role_wake() { return role_wake_; }
  // One catalog push or feed pull at a time.
  ovist_runtime::sync::Semaphore& push_lock() { return push_lock_; }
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
  client::Timeouts timeouts_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<upload::pace::Pacer> pacer_;
  std::shared_ptr<upload::UploadControl> uploads_;
  std::shared_ptr<const icons::ProgramInfo> program_info_;
  mutable std::mutex link_m_;  // one writer of the link at a time
  ovist_runtime::watch::Sender<std::optional<LinkState>> link_;
  mutable std::mutex m_;
  ovist_protocol::settings::DeviceRole role_;                 // m_
  std::optional<ovist_protocol::UnixMillis> last_synced_at_;  // m_
  std::function<void()> connect_hook_;                        // m_
  std::set<std::string> offered_icons_;                       // m_
  mutable std::mutex log_upload_m_;
  std::optional<LastLogUpload> last_log_upload_;  // log_upload_m_
  std::atomic<bool> sync_clip_list_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> role_reported_{false};
  ovist_runtime::sync::Notify sync_wake_;
  ovist_runtime::sync::Notify diagnostics_wake_;
  ovist_runtime::sync::Notify role_wake_;
  ovist_runtime::sync::Semaphore link_lock_{1};
  ovist_runtime::sync::Semaphore push_lock_{1};
  playback::Registry playbacks_;
  std::filesystem::path playback_dir_;
  std::unique_ptr<ovist_runtime::BlockingPool> own_blocking_;
  ovist_runtime::BlockingPool* blocking_;
  std::shared_ptr<playback::direct::DirectOpener> direct_opener_;
  Clock::duration direct_wait_ = std::chrono::seconds(30);  // m_
};

// A client of the current link on the shared HTTP client; none while unlinked.
std::optional<client::CloudClient> cloud_client(const CloudHandle& cloud);

// The client of the current link, or unavailable "this PC is not linked".
std::expected<client::CloudClient, ovist_protocol::api::CommandError> require_client(const CloudHandle& cloud);

// Sends `event` to every client of the daemon's events; none listening is no fault.
void emit_event(const CloudHandle& cloud, ovist_protocol::status::DaemonEvent event);

}  // namespace ovist_recorder::cloud
