// What the cloud side's tests share: a clock the test moves by hand, and a fixture with a real
// library, the daemon's events, a stand-in cloud on 127.0.0.1 and a cloud handle linked to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud_stand_in/cloud_stand_in.h"
#include "library_ops_support.h"
#include "recorder/cloud/clock.h"
#include "recorder/cloud/handle.h"
#include "recorder/inbox/handle.h"
#include "recorder/events/event_stream.h"
#include "runtime/watch.h"

namespace ovist_recorder::testing {

// A monotonic clock that moves only when told. In `auto_advance` mode a sleep moves it to the
// sleep's end at once; otherwise a sleep waits for advance(). Every sleep's length is kept.
class ManualClock final : public cloud::Clock {
 public:
  explicit ManualClock(bool auto_advance = false)
      : auto_(auto_advance), channel_(ovist_runtime::watch::channel(time_point{} + std::chrono::hours(1000))) {}

  time_point now() const override {
    std::lock_guard lock(m_);
    return now_;
  }

  ovist_runtime::Task<void> sleep_until(time_point at) override {
    auto rx = subscribe(at);
    if (!rx) co_return;
    Sleeper sleeper(*this);
    while (*rx->borrow_and_update() < at) {
      auto changed = co_await rx->changed();
      if (!changed) co_return;
    }
  }

  void advance(duration d) {
    std::lock_guard lock(m_);
    now_ += d;
    channel_.first.send(now_);
  }
  // The lengths of the sleeps asked for, in order.
  std::vector<duration> sleeps() const {
    std::lock_guard lock(m_);
    return sleeps_;
  }
  // Waits until at least `n` sleeps are under way.
  bool wait_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return sleeping_ >= n; });
  }

 private:
  struct Sleeper {
    explicit Sleeper(ManualClock& c) : clock(c) {
      std::lock_guard lock(clock.m_);
      ++clock.sleeping_;
      clock.cv_.notify_all();
    }
    ~Sleeper() {
      std::lock_guard lock(clock.m_);
      --clock.sleeping_;
    }
    ManualClock& clock;
  };

  // Records the sleep; in auto mode moves the clock and gives no receiver.
  std::optional<ovist_runtime::watch::Receiver<time_point>> subscribe(time_point at) {
    std::lock_guard lock(m_);
    sleeps_.push_back(at > now_ ? at - now_ : duration::zero());
    if (auto_) {
      if (at > now_) now_ = at;
      channel_.first.send(now_);
      return std::nullopt;
    }
    return channel_.first.subscribe();
  }

  const bool auto_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  time_point now_ = time_point{} + std::chrono::hours(1000);
  std::pair<ovist_runtime::watch::Sender<time_point>, ovist_runtime::watch::Receiver<time_point>> channel_;
  std::vector<duration> sleeps_;
  std::size_t sleeping_ = 0;
};

// Polls `pred` until it holds or the time is up.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Plays the orchestrator for the account sync: answers the settings and diagnostics commands
// from what it holds (an account settings change marks `cloud_account_settings_dirty`, as on a
// linked PC), keeps each feed page it is handed, and can be told another answer for a command or
// a feed page. Every other command gets an empty body.
class PlayedOrchestrator {
 public:
  struct State {
    std::mutex m;
    ovist_protocol::settings::PcSettings pc;
    ovist_protocol::settings::AccountSettings account;
    // The command tags in arrival order, and the feed pages.
    std::vector<std::string> commands;
    std::vector<std::vector<ovist_protocol::catalog::FeedChange>> pages;
    // By command tag, instead of the usual answer.
    std::map<std::string, orchestrator::DispatchReply> answers;
    std::optional<ovist_protocol::api::CommandError> feed_error;
  };

  PlayedOrchestrator(ovist_runtime::Runtime& rt, library::Library lib) {
    auto [tx, rx] = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(64);
    handle_.emplace(std::move(tx));
    task_ = rt.spawn(play(std::move(rx), state_, std::move(lib)));
  }
  PlayedOrchestrator(const PlayedOrchestrator&) = delete;
  PlayedOrchestrator& operator=(const PlayedOrchestrator&) = delete;
  ~PlayedOrchestrator() {
    if (task_) task_->abort();
  }

  const orchestrator::OrchestratorHandle& handle() const { return *handle_; }
  State& state() { return *state_; }
  std::vector<std::string> commands() {
    std::lock_guard lock(state_->m);
    return state_->commands;
  }
  void answer(std::string tag, orchestrator::DispatchReply reply) {
    std::lock_guard lock(state_->m);
    state_->answers.insert_or_assign(std::move(tag), std::move(reply));
  }
  void usual_answers() {
    std::lock_guard lock(state_->m);
    state_->answers.clear();
  }

 private:
  static ovist_runtime::Task<void> play(ovist_runtime::mpsc::Receiver<orchestrator::OrchestratorMessage> rx,
                                        std::shared_ptr<State> state, library::Library lib) {
    namespace api = ovist_protocol::api;
    namespace bodies = ovist_protocol::api::bodies;
    while (auto message = co_await rx.recv()) {
      if (auto* page = std::get_if<orchestrator::messages::ApplyFeed>(&message->value)) {
        std::expected<void, api::CommandError> reply;
        {
          std::lock_guard lock(state->m);
          state->pages.push_back(page->changes);
          if (state->feed_error) reply = std::unexpected(*state->feed_error);
        }
        (void)page->reply.send(std::move(reply));
        continue;
      }
      auto* request = std::get_if<orchestrator::messages::Request>(&message->value);
      if (!request) continue;
      const auto& command = *request->command;
      orchestrator::DispatchReply reply = api::ResponseBody(bodies::Empty{});
      bool marks = false;
      {
        std::lock_guard lock(state->m);
        state->commands.emplace_back(command.tag());
        if (auto it = state->answers.find(std::string(command.tag())); it != state->answers.end()) {
          reply = it->second;
        } else if (command.is<api::commands::GetPcSettings>()) {
          reply = api::ResponseBody(bodies::PcSettings{state->pc});
        } else if (command.is<api::commands::GetAccountSettings>()) {
          reply = api::ResponseBody(bodies::AccountSettings{state->account});
        } else if (const auto* update = command.get<api::commands::UpdateAccountSettings>()) {
          marks = state->account != update->settings;
          state->account = update->settings;
          reply = api::ResponseBody(bodies::AccountSettings{state->account});
        } else if (command.is<api::commands::GetDiagnostics>()) {
          ovist_protocol::status::DiagnosticsReport report;
          report.app_version = "test";
          reply = api::ResponseBody(bodies::Diagnostics{std::move(report)});
        }
      }
      if (marks) {
        std::string key = "cloud_account_settings_dirty";
        std::optional<std::string> set = "1";
        (void)co_await lib.set_meta(std::move(key), std::move(set));
      }
      (void)request->reply.send(std::move(reply));
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<orchestrator::OrchestratorHandle> handle_;
  std::optional<ovist_runtime::JoinHandle<void>> task_;
};

// The handle of an orchestrator that has stopped: every send fails.
inline orchestrator::OrchestratorHandle stopped_orchestrator() {
  auto channel = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(1);
  return orchestrator::OrchestratorHandle(std::move(channel.first));
}

// A library, the daemon's events, a stand-in cloud and a cloud handle; linked() pairs the handle
// with the stand-in as a device it knows.
class CloudTest : public LibraryOpsTest {
 protected:
  explicit CloudTest(StandInOptions options = {}) : cloud_(std::move(options)) {}

  std::shared_ptr<cloud::CloudHandle> make_handle(bool linked, cloud::client::Timeouts timeouts = {},
                                                  std::shared_ptr<cloud::Clock> clock = nullptr,
                                                  std::shared_ptr<cloud::playback::direct::DirectOpener> opener = nullptr) {
    std::optional<library::cloud_link::CloudLink> link;
    if (linked) link = library::cloud_link::CloudLink{cloud_.url(), cloud_.add_device(self_), cloud_.url()};
    handle_ = cloud::CloudHandle::create(cloud::CloudHandle::Init{.lib = lib(),
                                                                  .events = events_.sender(),
                                                                  .device_id = self_,
                                                                  .link = std::move(link),
                                                                  .logs_dir = data_dir() / "logs",
                                                                  .sync_clip_list = false,
                                                                  .http = nullptr,
                                                                  .clock = std::move(clock),
                                                                  .timeouts = timeouts,
                                                                  .playback_dir = data_dir() / "playback",
                                                                  .direct_opener = std::move(opener)});
    return handle_;
  }

  // A row in the change log, as a library operation leaves one (without waking anybody).
  void record_change() {
    RawDb raw(db_path());
    ASSERT_EQ(raw.exec("INSERT INTO changes (at, change) VALUES (5, '" +
                       ovist_protocol::json::to_json(ovist_protocol::catalog::CatalogChangeKind{
                           ovist_protocol::catalog::ClipPurged{ovist_protocol::ClipId::generate()}}) +
                       "')"),
              "");
  }

  // The events published since the last call, as JSON.
  std::vector<std::string> published() {
    std::vector<std::string> out;
    for (auto e = sub_.try_next(); e; e = sub_.try_next()) out.push_back(ovist_protocol::json::to_json(*e));
    return out;
  }

  CloudStandIn cloud_;
  events::EventStream events_;
  events::EventSubscription sub_ = events_.subscribe();
  std::shared_ptr<cloud::CloudHandle> handle_;
};

}  // namespace ovist_recorder::testing
