// Stand-ins for the account link's tests: the settings source and the ticket source as scripted
// twins, a credential store that can be made to fail, a clock moved by hand, and the service
// built over them with the stand-in Corvane service behind the recorder's HTTP client.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "recorder/cloud/client/http_client.h"
#include "recorder/corvane/http_transport.h"
#include "recorder/corvane/service.h"
#include "recorder/events/event_stream.h"
#include "runtime/runtime.h"
#include "runtime/watch.h"
#include "stand_in/stand_in.h"
#include "test_support.h"

namespace ovist_protocol::status {
// Failures show the state as its JSON.
inline void PrintTo(const CorvaneLink& link, std::ostream* os) { *os << json::to_json(link); }
}  // namespace ovist_protocol::status

namespace ovist_recorder::corvane::testing {

using ovist_corvane::testing::StandInCorvane;

// The settings the service asks for: scripted, counted.
class ScriptedSettings final : public IntegrationSource {
 public:
  ovist_runtime::Task<IntegrationResult> integration() override {
    std::lock_guard lk(m_);
    ++asked_;
    co_return next_;
  }
  void set(IntegrationResult next) {
    std::lock_guard lk(m_);
    next_ = std::move(next);
  }
  int asked() const {
    std::lock_guard lk(m_);
    return asked_;
  }

 private:
  mutable std::mutex m_;
  IntegrationResult next_ = std::unexpected(IntegrationFetchError::not_signed_in());
  int asked_ = 0;
};

// Tickets without a helper: scripted, counted; a ticket counts its release.
class ScriptedTickets final : public SteamTickets {
 public:
  ovist_runtime::Task<TicketResult> ticket(ovist_protocol::api::SteamSignIn) override {
    std::optional<SteamTicketError> error;
    {
      std::lock_guard lk(m_);
      ++asked_;
      error = error_;
    }
    if (error) co_return std::unexpected(std::move(*error));
    co_return SteamTicket("01AB", "76561197960287930", [released = released_] { ++*released; });
  }
  void fail(std::optional<SteamTicketError> error) {
    std::lock_guard lk(m_);
    error_ = std::move(error);
  }
  int asked() const {
    std::lock_guard lk(m_);
    return asked_;
  }
  int released() const { return *released_; }

 private:
  mutable std::mutex m_;
  std::optional<SteamTicketError> error_;
  int asked_ = 0;
  std::shared_ptr<std::atomic<int>> released_ = std::make_shared<std::atomic<int>>(0);
};

// A memory store whose writes and removals fail while asked to; a failing write loses the old
// value first, as the system store's does.
class FlakyStore final : public credential_store::CredentialStore {
 public:
  credential_store::CredentialResult<std::optional<std::string>> get(std::string_view name) override {
    return inner_.get(name);
  }
  credential_store::CredentialResult<void> set(std::string_view name, std::string_view value) override {
    if (failing_) {
      (void)inner_.remove(name);
      return std::unexpected(credential_store::CredentialError{"locked"});
    }
    return inner_.set(name, value);
  }
  credential_store::CredentialResult<void> remove(std::string_view name) override {
    if (failing_) return std::unexpected(credential_store::CredentialError{"locked"});
    return inner_.remove(name);
  }
  std::atomic<bool> failing_{false};

 private:
  credential_store::MemoryCredentialStore inner_;
};

// Wall and monotonic time that move only when told.
class HandClock final : public LinkClock {
 public:
  explicit HandClock(std::int64_t wall_ms) : wall_(wall_ms) {}
  std::int64_t now_ms() const override { return wall_.load(); }
  Instant now() const override { return *mono_.borrow(); }
  ovist_runtime::Task<void> sleep_until(Instant at) const override {
    auto rx = mono_.subscribe();
    while (*rx.borrow_and_update() < at) {
      if (!co_await rx.changed()) co_return;
    }
  }
  void advance(std::chrono::milliseconds by) {
    wall_ += by.count();
    mono_.send(*mono_.borrow() + by);
  }
  void set_wall(std::int64_t ms) { wall_ = ms; }

 private:
  std::atomic<std::int64_t> wall_;
  mutable ovist_runtime::watch::Sender<Instant> mono_ = ovist_runtime::watch::channel(Instant{} + std::chrono::hours(1)).first;
};

// The Corvane configuration that points at the stand-in.
inline CorvaneClientConfig config_for(const StandInCorvane& corvane) {
  CorvaneClientConfig c;
  c.token_url = corvane.token_url();
  c.api_url = corvane.api_url();
  c.client_id = "client-1";
  c.client_secret = "client-secret-1";
  c.audience = "aud";
  c.tenancy = "ten";
  c.steam.app_id = 480;
  return c;
}

inline CorvaneIntegration enabled(CorvaneClientConfig config) {
  return CorvaneIntegration{CorvaneIntegration::Enabled{std::move(config)}};
}

// The service's gated operations as the link's callers run them.
inline ovist_runtime::Task<SettingsResult> fetch_gated(std::shared_ptr<CorvaneService> s, bool force) {
  auto permit = co_await s->enter();
  co_return co_await s->fetch_settings(force);
}
inline ovist_runtime::Task<SignInResult> renew_gated(std::shared_ptr<CorvaneService> s) {
  auto permit = co_await s->enter();
  auto link = s->current_link();
  if (!link) co_return std::unexpected(SignInError{CorvaneLinkError::rejected});
  co_return co_await s->renew(std::move(*link));
}
inline ovist_runtime::Task<void> enter_gate(std::shared_ptr<CorvaneService> s) { auto permit = co_await s->enter(); }

// The service of one test with its twins, on a runtime of its own or the test's.
struct ServiceRig {
  explicit ServiceRig(LoadedEntries loaded = {}, std::int64_t wall_ms = 1'700'000'000'000)
      : own(std::make_unique<ovist_runtime::Runtime>(ovist_runtime::testing::small())), rt(*own) {
    build(std::move(loaded), wall_ms);
  }
  ServiceRig(ovist_runtime::Runtime& external, LoadedEntries loaded, std::int64_t wall_ms) : rt(external) {
    build(std::move(loaded), wall_ms);
  }
  ~ServiceRig() {
    // Its tasks hold the service; they go with the runtime, or here.
    for (auto& t : tasks) t.abort();
  }

  void build(LoadedEntries loaded, std::int64_t wall_ms) {
    clock = std::make_shared<HandClock>(wall_ms);
    settings->set(enabled(config_for(corvane)));
    CorvaneService::Init init;
    init.store = store;
    init.settings = settings;
    init.tickets = tickets;
    init.transport = std::make_shared<HttpTransport>(http);
    init.blocking = &rt.blocking();
    init.executor = rt.executor();
    init.loaded = std::move(loaded);
    init.clock = clock;
    service = CorvaneService::create(std::move(init), events.sender());
  }

  template <class T>
  T run(ovist_runtime::Task<T> task) {
    return rt.block_on(std::move(task));
  }
  // The game starts; waits for the game-start task.
  void start_game() {
    auto task = service->set_game_running(true);
    if (task) run(task->join());
  }
  // The states published so far, oldest first.
  std::vector<CorvaneLink> published() {
    for (;;) {
      auto next = subscription.try_next();
      if (!next) break;
      if (const auto* changed = next->get<ovist_protocol::status::DaemonEventKinds::CorvaneLinkChanged>())
        seen.push_back(changed->link);
    }
    return seen;
  }
  std::optional<StoredLink> stored_link() { return load_entry<StoredLink>(*store, kLinkEntry); }

  std::unique_ptr<ovist_runtime::Runtime> own;
  ovist_runtime::Runtime& rt;
  std::vector<ovist_runtime::JoinHandle<void>> tasks;
  StandInCorvane corvane;
  std::shared_ptr<cloud::client::HttpClient> http = std::make_shared<cloud::client::HttpClient>();
  std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>();
  std::shared_ptr<ScriptedSettings> settings = std::make_shared<ScriptedSettings>();
  std::shared_ptr<ScriptedTickets> tickets = std::make_shared<ScriptedTickets>();
  std::shared_ptr<HandClock> clock;
  events::EventStream events;
  events::EventSubscription subscription = events.subscribe();
  std::vector<CorvaneLink> seen;
  std::shared_ptr<CorvaneService> service;
};

}  // namespace ovist_recorder::corvane::testing
