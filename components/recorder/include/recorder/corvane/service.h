// The Corvane account link of one recorder run: the current sign-in and the flags that give the
// link state clients see, the sign-in with a Steam ticket while a game with Corvane round rules
// runs, its renewal, the integration settings with their one-hour cache, and the hourly refresh
// of those settings. Every link operation runs under the gate, one at a time in arrival order;
// the state behind its own lock is only held for short reads and updates. Logs under
// `ovist_recorder::corvane`.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "corvane/client.h"
#include "corvane/transport.h"
#include "protocol/api/corvane_integration.h"
#include "protocol/settings/corvane_id.h"
#include "protocol/status/corvane_link.h"
#include "protocol/status/daemon_event.h"
#include "recorder/corvane/integration_source.h"
#include "recorder/corvane/link_clock.h"
#include "recorder/corvane/steam_tickets.h"
#include "recorder/corvane/stored_link.h"
#include "recorder/credentials/credential_store.h"
#include "runtime/blocking.h"
#include "runtime/broadcast.h"
#include "runtime/semaphore.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace ovist_recorder::corvane {

using ovist_protocol::api::CorvaneClientConfig;
using ovist_protocol::api::CorvaneIntegration;
using ovist_protocol::status::CorvaneLink;
using ovist_protocol::status::CorvaneLinkError;

// A sign-in that gave no link: the reason, the integration switched off, or no game with the
// integration running (so no ticket was asked for).
struct SwitchedOff {
  bool operator==(const SwitchedOff&) const = default;
};
struct GameNotRunning {
  bool operator==(const GameNotRunning&) const = default;
};
using SignInError = std::variant<CorvaneLinkError, SwitchedOff, GameNotRunning>;
using SignInResult = std::expected<StoredLink, SignInError>;
using SettingsResult = std::expected<CorvaneIntegration, CorvaneLinkError>;

// Cached settings stay fresh this long after they came from the source.
inline constexpr std::chrono::seconds kSettingsFreshFor{3600};
inline constexpr std::chrono::seconds kRefreshPeriod{3600};
// A game start renews a sign-in that expires within this.
inline constexpr std::int64_t kRenewWithinMs = 28'800'000;

class CorvaneService : public std::enable_shared_from_this<CorvaneService> {
 public:
  using EventSender = ovist_runtime::broadcast::Sender<ovist_protocol::status::DaemonEvent>;
  struct Init {
    std::shared_ptr<credential_store::CredentialStore> store;
    std::shared_ptr<IntegrationSource> settings;
    std::shared_ptr<SteamTickets> tickets;
    std::shared_ptr<ovist_corvane::Transport> transport;
    ovist_runtime::BlockingPool* blocking = nullptr;
    // Where the service's own tasks run.
    ovist_runtime::Executor executor;
    // What the start-up load found.
    LoadedEntries loaded;
    // The system's when null.
    std::shared_ptr<const LinkClock> clock;
    // The user agent of clients whose configuration names none; "Halvane/{version}" when empty.
    std::string user_agent;
  };
  static std::shared_ptr<CorvaneService> create(Init init, EventSender events);

  CorvaneLink link_state() const;
  // Sends corvaneLinkChanged with the current state, also when nothing changed.
  void publish_link() const;

  // The link command: links at once while the game runs, else waits for its start.
  ovist_runtime::Task<CorvaneLink> request_link(ovist_protocol::status::LinkPlatform platform);
  // Removes the stored link; the store's text when that fails (nothing changes then).
  ovist_runtime::Task<std::expected<CorvaneLink, std::string>> unlink();

  // Only with the gate held (enter()).
  ovist_runtime::Task<CorvaneLink> link_account();
  ovist_runtime::Task<SignInResult> sign_in(bool force);
  ovist_runtime::Task<SignInResult> renew(StoredLink current);
  ovist_runtime::Task<SettingsResult> fetch_settings(bool force);
  ovist_runtime::Task<StoreResult> keep_link(StoredLink link);

  // The gate, after a keep that failed earlier was tried again; held by every link operation.
  ovist_runtime::Task<ovist_runtime::sync::SemaphorePermit> enter();

  // The shared client of `config`, built once per configuration; Offline when it cannot be built.
  std::expected<std::shared_ptr<const ovist_corvane::CorvaneClient>, CorvaneLinkError> client_for(
      const CorvaneClientConfig& config);

  // True exactly while a game with Corvane round rules runs; a change to true starts the
  // game-start task (the waiting link, or the renewal of a sign-in that expires within 8 h),
  // whose handle comes back; nobody needs to keep it.
  std::optional<ovist_runtime::JoinHandle<void>> set_game_running(bool running);
  ovist_runtime::watch::Receiver<bool> game_running() const { return game_running_.subscribe(); }

  // Starts the refresh task: forced settings fetches at once and every hour after. It runs
  // until the runtime ends or the handle is aborted.
  ovist_runtime::JoinHandle<void> spawn_link();

  // The linked account's Corvane ID.
  std::optional<ovist_protocol::settings::CorvaneId> linked_id() const;
  std::optional<StoredLink> current_link() const;
  const LinkClock& clock() const { return *clock_; }

  // Use create().
  CorvaneService(Init init, EventSender events);

 private:
  struct State {
    std::optional<StoredLink> link;
    std::optional<CorvaneIntegration> integration;
    std::optional<LinkClock::Instant> fetched_at;
    std::optional<CorvaneClientConfig> client_config;
    std::shared_ptr<const ovist_corvane::CorvaneClient> client;
    bool linking = false;
    bool waiting = false;
    std::optional<CorvaneLinkError> failure;
    std::optional<CorvaneLinkError> renew_failure;
    // The link in memory is newer than the stored one: its keep failed.
    bool keep_pending = false;
  };

  CorvaneLink state_locked() const;
  static ovist_runtime::Task<void> on_game_start(std::shared_ptr<CorvaneService> self);
  static ovist_runtime::Task<void> refresh(std::shared_ptr<CorvaneService> self);

  std::shared_ptr<credential_store::CredentialStore> store_;
  std::shared_ptr<IntegrationSource> settings_;
  std::shared_ptr<SteamTickets> tickets_;
  std::shared_ptr<ovist_corvane::Transport> transport_;
  ovist_runtime::BlockingPool* blocking_;
  ovist_runtime::Executor executor_;
  std::shared_ptr<const LinkClock> clock_;
  std::string user_agent_;
  mutable EventSender events_;  // sending is not const; publish_link is
  ovist_runtime::watch::Sender<bool> game_running_;
  ovist_runtime::sync::Semaphore gate_{1};
  mutable std::mutex m_;
  State state_;  // m_
};

// The reason a failed ticket gives the link.
CorvaneLinkError link_error_of(const SteamTicketError& error);
// The reason a failed sign-in exchange gives the link: Offline when unreachable, else Rejected.
CorvaneLinkError link_error_of(const ovist_corvane::CorvaneClientError& error);

}  // namespace ovist_recorder::corvane
