// The account link service: link state, link and unlink, sign-in and renewal, the settings
// cache and the refresh task.
#include "recorder/corvane/service.h"

#include <fmt/format.h>

#include <limits>

#include "recorder/version.h"
#include "runtime/log.h"

namespace ovist_recorder::corvane {
namespace {

namespace st = ovist_protocol::status;
using ovist_runtime::Task;
using Enabled = CorvaneIntegration::Enabled;
using Disabled = CorvaneIntegration::Disabled;

std::string reason_text(CorvaneLinkError reason) { return json::debug_form(reason); }
std::string platform_text() { return json::debug_form(st::LinkPlatform::steam); }

bool switched_off(const std::optional<CorvaneIntegration>& integration) {
  return integration && integration->is<Disabled>();
}

std::int64_t minus(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

CorvaneLinkError link_error_of(const SteamTicketError& error) {
  switch (error.reason) {
    case SteamTicketFailure::steam_not_running:
      return CorvaneLinkError::steam_not_running;
    case SteamTicketFailure::not_owned:
      return CorvaneLinkError::game_not_owned;
    case SteamTicketFailure::other:
      break;
  }
  return CorvaneLinkError::steam_unavailable;
}

CorvaneLinkError link_error_of(const ovist_corvane::CorvaneClientError& error) {
  return error.kind() == ovist_corvane::CorvaneClientError::Kind::unreachable ? CorvaneLinkError::offline
                                                                               : CorvaneLinkError::rejected;
}

std::shared_ptr<CorvaneService> CorvaneService::create(Init init, EventSender events) {
  return std::make_shared<CorvaneService>(std::move(init), std::move(events));
}

CorvaneService::CorvaneService(Init init, EventSender events)
    : store_(std::move(init.store)),
      settings_(std::move(init.settings)),
      tickets_(std::move(init.tickets)),
      transport_(std::move(init.transport)),
      blocking_(init.blocking),
      executor_(std::move(init.executor)),
      clock_(init.clock ? std::move(init.clock) : system_link_clock()),
      user_agent_(init.user_agent.empty() ? fmt::format("Halvane/{}", kAppVersion) : std::move(init.user_agent)),
      events_(std::move(events)),
      game_running_(ovist_runtime::watch::channel(false).first) {
  state_.link = std::move(init.loaded.link);
  state_.integration = std::move(init.loaded.integration);
}

CorvaneLink CorvaneService::state_locked() const {
  using K = CorvaneLink;
  if (switched_off(state_.integration)) return K{K::Unavailable{}};
  if (state_.linking) return K{K::Linking{st::LinkPlatform::steam}};
  if (state_.waiting) return K{K::Waiting{st::LinkPlatform::steam}};
  if (!state_.link) {
    if (state_.failure) return K{K::Failed{st::LinkPlatform::steam, *state_.failure}};
    return K{K::Unlinked{}};
  }
  const StoredLink& link = *state_.link;
  if (state_.renew_failure && link.token.expires_at <= clock_->now_ms())
    return K{K::Expired{st::LinkPlatform::steam, link.corvane_id, *state_.renew_failure}};
  return K{K::Linked{st::LinkPlatform::steam, link.corvane_id, ovist_protocol::UnixMillis{link.token.expires_at}}};
}

CorvaneLink CorvaneService::link_state() const {
  std::lock_guard lk(m_);
  return state_locked();
}

void CorvaneService::publish_link() const {
  namespace ds = ovist_protocol::status;
  (void)events_.send(ds::DaemonEvent{ds::DaemonEventKinds::CorvaneLinkChanged{link_state()}});
}

Task<ovist_runtime::sync::SemaphorePermit> CorvaneService::enter() {
  auto permit = co_await gate_.acquire();
  std::optional<StoredLink> link;
  {
    std::lock_guard lk(m_);
    if (state_.keep_pending) link = state_.link;
  }
  if (link) {
    auto kept = co_await keep_link(*link);
    if (kept) {
      std::lock_guard lk(m_);
      if (state_.link == link) state_.keep_pending = false;
    } else {
      OVIST_LOG_WARN(kLogTarget, "can't keep the renewed Corvane sign-in", {"err", kept.error()});
    }
  }
  co_return permit;
}

Task<CorvaneLink> CorvaneService::request_link(st::LinkPlatform platform) {
  auto permit = co_await enter();
  if (*game_running_.borrow()) co_return co_await link_account();
  auto settings = co_await fetch_settings(true);
  const bool waits = settings && settings->is<Enabled>();
  {
    std::lock_guard lk(m_);
    if (waits) {
      state_.waiting = true;
      state_.failure.reset();
    } else if (!settings) {
      state_.failure = settings.error();
    }
  }
  if (waits) OVIST_LOG_INFO(kLogTarget, "Corvane link waits for the game", {"platform", json::debug_form(platform)});
  publish_link();
  co_return link_state();
}

Task<CorvaneLink> CorvaneService::link_account() {
  {
    std::lock_guard lk(m_);
    state_.linking = true;
    state_.waiting = false;
    state_.failure.reset();
  }
  publish_link();
  auto signed_in = co_await sign_in(true);
  std::optional<CorvaneLinkError> reason;
  if (signed_in) {
    auto kept = co_await keep_link(*signed_in);
    if (!kept) {
      OVIST_LOG_WARN(kLogTarget, "can't keep the Corvane sign-in", {"err", kept.error()});
      reason = CorvaneLinkError::steam_unavailable;
    }
  } else if (const auto* failed = std::get_if<CorvaneLinkError>(&signed_in.error())) {
    reason = *failed;
  }
  const bool linked = signed_in && !reason;
  {
    std::lock_guard lk(m_);
    state_.linking = false;
    if (linked) {
      state_.link = std::move(*signed_in);
      state_.renew_failure.reset();
      state_.keep_pending = false;
    } else if (reason) {
      state_.failure = reason;
    } else if (std::holds_alternative<GameNotRunning>(signed_in.error())) {
      state_.waiting = true;
    }
  }
  if (linked) OVIST_LOG_INFO(kLogTarget, "Corvane account linked", {"platform", platform_text()});
  if (reason) OVIST_LOG_INFO(kLogTarget, "Corvane link failed", {"reason", reason_text(*reason)});
  publish_link();
  co_return link_state();
}

Task<SignInResult> CorvaneService::sign_in(bool force) {
  auto settings = co_await fetch_settings(force);
  if (!settings) co_return std::unexpected(SignInError{settings.error()});
  if (!settings->is<Enabled>()) co_return std::unexpected(SignInError{SwitchedOff{}});
  const CorvaneClientConfig config = settings->get<Enabled>()->client;
  if (!*game_running_.borrow()) co_return std::unexpected(SignInError{GameNotRunning{}});
  auto client = client_for(config);
  if (!client) co_return std::unexpected(SignInError{client.error()});
  const std::shared_ptr<const ovist_corvane::CorvaneClient> corvane = *client;

  auto steam = config.steam;
  auto ticket = co_await tickets_->ticket(std::move(steam));
  if (!ticket) {
    OVIST_LOG_INFO(kLogTarget, "no Steam ticket", {"err", ticket.error().message()});
    co_return std::unexpected(SignInError{link_error_of(ticket.error())});
  }
  std::optional<SteamTicket> held(std::move(*ticket));
  const std::string steam_id = held->steam_id();
  std::string text = held->ticket();
  auto token = co_await corvane->sign_in_with_steam(std::move(text));
  // The exchange is over: the helper may cancel the ticket.
  held.reset();
  if (!token) {
    OVIST_LOG_INFO(kLogTarget, "Corvane sign-in failed", {"err", token.error().message()});
    co_return std::unexpected(SignInError{link_error_of(token.error())});
  }

  StoredLink link;
  link.platform_account = steam_id;
  link.token = *token;
  auto name = co_await corvane->profile(*token);
  if (!name) {
    OVIST_LOG_INFO(kLogTarget, "Corvane profile unavailable", {"err", name.error().message()});
  } else if (*name) {
    if (auto id = ovist_protocol::settings::validate_corvane_id(**name))
      link.corvane_id = ovist_protocol::settings::CorvaneId{std::move(*id)};
  }
  co_return link;
}

Task<SignInResult> CorvaneService::renew(StoredLink current) {
  auto next = co_await sign_in(false);
  if (next) {
    if (!next->corvane_id) next->corvane_id = current.corvane_id;
    auto kept = co_await keep_link(*next);
    if (!kept) OVIST_LOG_WARN(kLogTarget, "can't keep the renewed Corvane sign-in", {"err", kept.error()});
    {
      std::lock_guard lk(m_);
      state_.link = *next;
      state_.renew_failure.reset();
      state_.keep_pending = !kept;
    }
    publish_link();
    co_return next;
  }
  if (const auto* reason = std::get_if<CorvaneLinkError>(&next.error())) {
    bool differs = false;
    {
      std::lock_guard lk(m_);
      differs = state_.renew_failure != *reason;
      state_.renew_failure = *reason;
    }
    if (differs) {
      OVIST_LOG_INFO(kLogTarget, "Corvane sign-in can't be renewed", {"reason", reason_text(*reason)});
      publish_link();
    }
  }
  co_return next;
}

std::expected<std::shared_ptr<const ovist_corvane::CorvaneClient>, CorvaneLinkError> CorvaneService::client_for(
    const CorvaneClientConfig& config) {
  std::lock_guard lk(m_);
  if (state_.client_config && *state_.client_config == config) return state_.client;
  auto built = ovist_corvane::CorvaneClient::create(config, transport_, user_agent_);
  if (!built) {
    OVIST_LOG_WARN(kLogTarget, "can't build the Corvane client", {"err", built.error().message()});
    return std::unexpected(CorvaneLinkError::offline);
  }
  state_.client_config = config;
  state_.client = std::move(*built);
  return state_.client;
}

Task<StoreResult> CorvaneService::keep_link(StoredLink link) {
  co_return co_await stored_link::save(*blocking_, store_, std::move(link));
}

Task<std::expected<CorvaneLink, std::string>> CorvaneService::unlink() {
  auto permit = co_await enter();
  auto removed = co_await stored_link::remove(*blocking_, store_);
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  {
    std::lock_guard lk(m_);
    state_.link.reset();
    state_.waiting = false;
    state_.failure.reset();
    state_.renew_failure.reset();
    state_.keep_pending = false;
  }
  OVIST_LOG_INFO(kLogTarget, "Corvane account unlinked");
  publish_link();
  co_return link_state();
}

Task<SettingsResult> CorvaneService::fetch_settings(bool force) {
  std::optional<CorvaneIntegration> cached;
  bool fresh = false;
  {
    std::lock_guard lk(m_);
    cached = state_.integration;
    fresh = state_.fetched_at && clock_->now() - *state_.fetched_at < kSettingsFreshFor;
  }
  if (cached && !force && fresh) co_return std::move(*cached);

  auto got = co_await settings_->integration();
  if (!got) {
    OVIST_LOG_DEBUG(kLogTarget, "Corvane settings not fetched", {"err", got.error().message()});
    if (cached) co_return std::move(*cached);
    co_return std::unexpected(got.error().is_not_signed_in() ? CorvaneLinkError::sign_in_required
                                                            : CorvaneLinkError::offline);
  }
  const bool now_off = got->is<Disabled>();
  bool changed = false;
  bool had_link = false;
  {
    std::lock_guard lk(m_);
    changed = !state_.integration || !(*state_.integration == *got);
    had_link = state_.link.has_value();
    state_.integration = *got;
    state_.fetched_at = clock_->now();
    if (now_off) {
      state_.link.reset();
      state_.waiting = false;
      state_.failure.reset();
      state_.renew_failure.reset();
      state_.keep_pending = false;
      state_.client.reset();
      state_.client_config.reset();
    }
  }
  if (!changed) co_return std::move(*got);
  CorvaneIntegration to_keep = *got;
  auto kept = co_await save_integration(*blocking_, store_, std::move(to_keep));
  if (!kept) OVIST_LOG_WARN(kLogTarget, "can't keep the Corvane settings", {"err", kept.error()});
  if (now_off) OVIST_LOG_INFO(kLogTarget, "Corvane linking switched off", {"forgot_sign_in", had_link});
  publish_link();
  co_return std::move(*got);
}

std::optional<ovist_runtime::JoinHandle<void>> CorvaneService::set_game_running(bool running) {
  if (!game_running_.send_if_changed(running) || !running) return std::nullopt;
  return ovist_runtime::spawn(executor_, on_game_start(shared_from_this()));
}

Task<void> CorvaneService::on_game_start(std::shared_ptr<CorvaneService> self) {
  auto permit = co_await self->enter();
  bool waiting = false;
  std::optional<StoredLink> link;
  {
    std::lock_guard lk(self->m_);
    waiting = self->state_.waiting;
    link = self->state_.link;
  }
  if (waiting) {
    (void)co_await self->link_account();
    co_return;
  }
  if (link && self->clock_->now_ms() >= minus(link->token.expires_at, kRenewWithinMs))
    (void)co_await self->renew(*link);
}

Task<void> CorvaneService::refresh(std::shared_ptr<CorvaneService> self) {
  auto due = self->clock_->now();
  for (;;) {
    co_await self->clock_->sleep_until(due);
    {
      auto permit = co_await self->enter();
      (void)co_await self->fetch_settings(true);
    }
    due += kRefreshPeriod;
  }
}

ovist_runtime::JoinHandle<void> CorvaneService::spawn_link() {
  return ovist_runtime::spawn(executor_, refresh(shared_from_this()));
}

std::optional<ovist_protocol::settings::CorvaneId> CorvaneService::linked_id() const {
  std::lock_guard lk(m_);
  if (!state_.link) return std::nullopt;
  return state_.link->corvane_id;
}

std::optional<StoredLink> CorvaneService::current_link() const {
  std::lock_guard lk(m_);
  return state_.link;
}

}  // namespace ovist_recorder::corvane
