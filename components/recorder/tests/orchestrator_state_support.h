// A state record of the orchestrator built directly over a real library, the backend twin and
// an event subscriber, for tests that call the orchestrator's operations without its loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "orchestrator_support.h"
#include "recorder/cloud/handle.h"
#include "recorder/library/settings.h"
#include "orchestrator_seams.h"
#include "recorder/sounds/cues.h"

namespace ovist_recorder::testing {

namespace st = ovist_protocol::status;
namespace ps = ovist_protocol::settings;
namespace cmd = ovist_protocol::api::commands;

class StateTest : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    auto restored = wait(library::settings::restore_scopes(lib(), data_dir() / "footage"));
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    scopes_ = restored->scopes;
    build();
  }

  void TearDown() override {
    if (state_ && state_->sound_cues) state_->sound_cues->stop();
  }

  // A new state over the stored scopes, as the daemon start builds it.
  void build(std::function<void(orch::OrchestratorDeps&)> adjust = {}) {
    state_.reset();
    auto deps = test_deps(lib(), scopes_, data_dir(), backend_, events_, rt_.blocking(), self_);
    if (adjust) adjust(deps);
    auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(1024);
    inbox_.emplace(std::move(rx));
    state_.emplace(std::move(deps), std::move(tx));
    // As the loop does at start-up: clients have heard a status.
    orch::publish_status(*state_);
    (void)published();
  }

  orch::Orchestrator& state() { return *state_; }

  // The answer to `command` as a client gets it: at once, or once the capture it started runs or
  // fails (the state's messages handled meanwhile); a start the command left under way (a
  // settings change handing a buffer over) has ended too.
  orch::DispatchReply run(api::Command command) {
    auto [tx, rx] = ovist_runtime::oneshot::channel<orch::DispatchReply>();
    wait(orch::answers::answer_request(*state_, std::move(command), std::move(tx)));
    auto reply = answer_of(rx);
    (void)settle_start();
    return reply;
  }
  // The outcome of the start under way, once the backend's start has ended; none without one.
  std::optional<orch::DispatchReply> start_outcome() {
    auto* pending = orch::capture::starting(*state_);
    if (!pending) return std::nullopt;
    auto [tx, rx] = ovist_runtime::oneshot::channel<orch::DispatchReply>();
    pending->waiters.push_back(std::move(tx));
    return answer_of(rx);
  }
  // The error of a command that must fail, as the client reads it.
  api::ApiError refused(api::Command command) {
    auto r = run(std::move(command));
    EXPECT_FALSE(r.has_value()) << (r ? r->serialize() : "");
    return r ? api::ApiError{} : r.error().to_api_error();
  }
  api::ResponseBody answered(api::Command command) {
    auto r = run(std::move(command));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_api_error().message);
    return r ? std::move(*r) : api::ResponseBody{};
  }

  // The events published since the last call, in order.
  std::vector<st::DaemonEvent> published() {
    std::vector<st::DaemonEvent> out;
    for (auto e = sub_.try_next(); e; e = sub_.try_next()) out.push_back(std::move(*e));
    return out;
  }
  static std::vector<std::string> tags(const std::vector<st::DaemonEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(e.tag());
    return out;
  }

  // Waits for the start under way, if any, to end; whether no start failed.
  bool settle_start() {
    auto outcome = start_outcome();
    return !outcome || outcome->has_value();
  }

  // The reply `rx` receives, handling the state's messages until it comes.
  orch::DispatchReply answer_of(ovist_runtime::oneshot::Receiver<orch::DispatchReply>& rx) {
    std::optional<orch::DispatchReply> got;
    const bool came = pump([&] {
      auto r = rx.try_recv();
      if (r) got = std::move(*r);
      return got.has_value() || r.error() != ovist_runtime::oneshot::TryRecvError::empty;
    });
    EXPECT_TRUE(came) << "no answer";
    if (!got) return std::unexpected(api::CommandError::internal("no answer"));
    return std::move(*got);
  }

  // Hands what the state's tasks send to the message handler until `done` holds.
  bool pump(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      auto message = wait([](ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>* rx)
                              -> ovist_runtime::Task<std::optional<orch::OrchestratorMessage>> {
        auto got = co_await ovist_runtime::select(rx->recv(), ovist_runtime::time::sleep(std::chrono::milliseconds(50)));
        if (got.index() == 0) co_return std::move(std::get<0>(got));
        co_return std::nullopt;
      }(&*inbox_));
      if (message) wait(orch::handle_message(*state_, std::move(*message)));
    }
    return true;
  }

  // Puts a running capture of `session` into the slot.
  void run_capture(const SessionId& session, bool full) {
    auto record = std::make_unique<orch::capture::CaptureRecord>();
    record->session_id = session;
    record->full_session = full;
    state().capture = orch::capture::slots::Running{std::move(record)};
  }

  // Gives the state the cloud side's handle, linked when `linked`.
  std::shared_ptr<cloud::CloudHandle> cloud(bool linked) {
    auto [tx, rx] = ovist_runtime::broadcast::channel<st::DaemonEvent>(16);
    std::optional<library::cloud_link::CloudLink> link;
    if (linked) link = library::cloud_link::CloudLink{"https://cloud.test", "s3cret", "https://ingest.test"};
    auto handle = cloud::CloudHandle::create(cloud::CloudHandle::Init{lib(), std::move(tx), self_, std::move(link),
                                                                      data_dir() / "logs", ovist_protocol::settings::DeviceRole::recorder, false,
                                                                      nullptr});
    state().cloud_link = handle;
    return handle;
  }

  ps::Scopes scopes_;
  std::shared_ptr<BackendTwin> backend_ = std::make_shared<BackendTwin>();
  events::EventStream events_;
  events::EventSubscription sub_ = events_.subscribe();
  std::optional<ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>> inbox_;
  std::optional<orch::Orchestrator> state_;
};

}  // namespace ovist_recorder::testing
