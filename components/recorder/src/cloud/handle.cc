/*
 * Keeps the state that the cloud code shares through one CloudHandle and builds cloud clients from
 * it. The link lives in a watch channel, so readers take a copy of the latest value and tasks can
 * wait for a change. The role, sync time, offered icons and connect hook sit behind m_, while the
 * last log upload has a mutex of its own. The free functions below read the link at each call, so
 * a handle without a link yields no client.
 */
#include "recorder/cloud/handle.h"

namespace ovist_recorder::cloud {

namespace {

std::optional<LinkState> restored(std::optional<library::cloud_link::CloudLink> link) {
  if (!link) return std::nullopt;
  return LinkState{std::move(link->url), std::move(link->ingest_url), std::move(link->token)};
}

}  // namespace

std::shared_ptr<CloudHandle> CloudHandle::create(Init init) {
  return std::shared_ptr<CloudHandle>(new CloudHandle(std::move(init)));
}

// Members are built in the order the class declares them: clock_ has to come before pacer_ and
// uploads_, and own_blocking_ before blocking_. The handle owns a blocking pool only when init
// brings none; a pool from init stays the caller's and has to outlive the handle.
CloudHandle::CloudHandle(Init init)
    : lib_(std::move(init.lib)),
      events_(std::move(init.events)),
      device_id_(init.device_id),
      logs_dir_(std::move(init.logs_dir)),
      http_(init.http ? std::move(init.http) : std::make_shared<client::HttpClient>()),
      timeouts_(init.timeouts),
      clock_(init.clock ? std::move(init.clock) : system_clock()),
      pacer_(std::make_shared<upload::pace::Pacer>(clock_)),
      uploads_(std::make_shared<upload::UploadControl>(pacer_, std::make_shared<upload::RateMeter>(clock_))),
      program_info_(init.program_info ? std::move(init.program_info) : icons::system_program_info()),
      link_(ovist_runtime::watch::channel(restored(std::move(init.link))).first),
      role_(init.role),
      sync_clip_list_(init.sync_clip_list),
      playback_dir_(std::move(init.playback_dir)),
      own_blocking_(init.blocking ? nullptr : std::make_unique<ovist_runtime::BlockingPool>(2)),
      blocking_(init.blocking ? init.blocking : own_blocking_.get()),
      direct_opener_(init.direct_opener ? std::move(init.direct_opener) : playback::direct::unavailable_opener()) {}

std::optional<LinkState> CloudHandle::link() const { return *link_.borrow(); }

bool CloudHandle::is_linked() const { return link_.borrow()->has_value(); }

// link_m_ is held from the clearing to the send, so two calls cannot mix their steps. Clearing
// comes first: a watcher woken by the unlink already finds the icons and sync time gone. The lock
// order is link_m_, then m_.
void CloudHandle::set_link(std::optional<LinkState> link) {
  std::lock_guard lock(link_m_);
  if (!link) {
    // What the PC did with the account it leaves: a next link starts with none of it.
    std::lock_guard icons_lock(m_);
    offered_icons_.clear();
    last_synced_at_.reset();
  }
  link_.send(std::move(link));
}

// Test and mark happen under one lock, so of two calls for the same game just one gets true. The
// mark lasts until an unlink.
bool CloudHandle::note_icon_offer(const std::string& game) {
  std::lock_guard lock(m_);
  return offered_icons_.insert(game).second;
}

ovist_runtime::watch::Receiver<std::optional<LinkState>> CloudHandle::watch_link() const { return link_.subscribe(); }

ovist_protocol::settings::DeviceRole CloudHandle::role() const {
  std::lock_guard lock(m_);
  return role_;
}

void CloudHandle::set_role(ovist_protocol::settings::DeviceRole role) {
  std::lock_guard lock(m_);
  role_ = role;
}

std::optional<ovist_protocol::UnixMillis> CloudHandle::last_synced_at() const {
  std::lock_guard lock(m_);
  return last_synced_at_;
}

void CloudHandle::set_last_synced_at(ovist_protocol::UnixMillis at) {
  std::lock_guard lock(m_);
  last_synced_at_ = at;
}

Clock::duration CloudHandle::direct_wait() const {
  std::lock_guard lock(m_);
  return direct_wait_;
}

void CloudHandle::set_direct_wait(Clock::duration wait) {
  std::lock_guard lock(m_);
  direct_wait_ = wait;
}

std::optional<LastLogUpload> CloudHandle::last_log_upload() const {
  std::lock_guard lock(log_upload_m_);
  return last_log_upload_;
}

void CloudHandle::set_last_log_upload(LastLogUpload upload) {
  std::lock_guard lock(log_upload_m_);
  last_log_upload_ = upload;
}

void CloudHandle::set_connect_hook(std::function<void()> hook) {
  std::lock_guard lock(m_);
  connect_hook_ = std::move(hook);
}

// The hook is copied and then called without the lock, so it may call methods that take m_, such
// as role().
void CloudHandle::connected_hook() const {
  std::function<void()> hook;
  {
    std::lock_guard lock(m_);
    hook = connect_hook_;
  }
  if (hook) hook();
}

std::optional<client::CloudClient> cloud_client(const CloudHandle& cloud) {
  auto link = cloud.link();
  if (!link) return std::nullopt;
  return client::make_client(cloud.http_client(), link->url, link->ingest_url, std::move(link->token),
                             cloud.timeouts());
}

std::expected<client::CloudClient, ovist_protocol::api::CommandError> require_client(const CloudHandle& cloud) {
  auto client = cloud_client(cloud);
  if (!client) return std::unexpected(ovist_protocol::api::CommandError::unavailable("this PC is not linked"));
  return std::move(*client);
}

// The send result is dropped: a caller does not learn whether anyone received the event.
void emit_event(const CloudHandle& cloud, ovist_protocol::status::DaemonEvent event) {
  (void)cloud.events().send(std::move(event));
}

}  // namespace ovist_recorder::cloud
