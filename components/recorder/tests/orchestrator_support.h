// Shared pieces of the orchestrator tests: a real library in a temporary folder, the backend
// twin, an event subscriber, and an orchestrator spawned over them with its input senders.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend_twin.h"
#include "support/captured_log.h"
#include "library_ops_support.h"
#include "protocol/settings/settings.h"
#include "recorder/config/daemon_config.h"
#include "recorder/door/door.h"
#include "recorder/inbox/handle.h"
#include "recorder/orchestrator/spawn.h"
#include "orchestrator_seams.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "test_support.h"

namespace ovist_recorder::testing {

using ovist_runtime::testing::CapturedLog;

namespace orch = ::ovist_recorder::orchestrator;
namespace api = ovist_protocol::api;

// Polls `done` every millisecond until it holds; false once the hang guard runs out.
template <class F>
bool eventually_holds(F&& done) {
  return ovist_runtime::testing::wait_until(std::forward<F>(done), std::chrono::milliseconds(1));
}

inline config::DaemonConfig test_config(const std::filesystem::path& data_dir) {
  config::HostFacts host{[](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                         data_dir / "Videos", std::string("test-pc")};
  auto cfg = config::DaemonConfig::create(data_dir, host);
  return cfg;
}

// What the daemon start hands the orchestrator: the library and its scopes, the backend twin,
// the bus, the blocking pool and this PC's id.
inline orch::OrchestratorDeps test_deps(library::Library lib, const ovist_protocol::settings::Scopes& scopes,
                                        const std::filesystem::path& data_dir, std::shared_ptr<BackendTwin> backend,
                                        events::EventStream events, ovist_runtime::BlockingPool& blocking,
                                        ovist_protocol::DeviceId self) {
  orch::OrchestratorDeps deps(std::move(lib));
  deps.pc_settings = scopes.pc;
  deps.account_settings = scopes.account;
  deps.config = test_config(data_dir);
  deps.backend = std::move(backend);
  deps.events = std::move(events);
  deps.blocking = &blocking;
  deps.device_id = self;
  return deps;
}

class OrchestratorTest : public LibraryOpsTest {
 protected:
  void TearDown() override { stop(); }

  // What the daemon start would hand over, with the library, the twin and the bus.
  orch::OrchestratorDeps make_deps() {
    return test_deps(lib(), ovist_protocol::settings::default_scopes(data_dir() / "footage"), data_dir(), backend_,
                     events_, rt_.blocking(), self_);
  }

  // Spawns the orchestrator over the library, the twin and the bus.
  void start(std::function<void(orch::OrchestratorDeps&)> adjust = {}) {
    auto deps = make_deps();
    if (adjust) adjust(deps);
    auto [senders, inputs] = orch::make_inputs();
    inputs_.emplace(std::move(senders));
    auto cloud = deps.cloud_link;
    auto backend = deps.backend;
    auto desk = deps.audio_desk;
    auto corvane = deps.corvane;
    auto* blocking = deps.blocking;
    auto spawned = orch::spawn(rt_.executor(), std::move(deps), std::move(inputs));
    handle_.emplace(std::move(spawned.handle));
    // The routes as the daemon start makes them, over the same handles.
    routes_.emplace(door::Answerers{.orchestrator = *handle_,
                                        .cloud = std::move(cloud),
                                        .backend = std::move(backend),
                                        .installed = nullptr,
                                        .audio_desk = std::move(desk),
                                        .program_icons = nullptr,
                                        .corvane = std::move(corvane),
                                        .blocking = blocking});
    task_.emplace(std::move(spawned.task));
  }

  // A state outside the loop, for calling handlers directly; its inbox is `inbox_`.
  std::unique_ptr<orch::Orchestrator> loose_state(std::function<void(orch::OrchestratorDeps&)> adjust = {}) {
    auto deps = make_deps();
    if (adjust) adjust(deps);
    auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(orch::kRequestCapacity);
    inbox_.emplace(std::move(rx));
    auto state = std::make_unique<orch::Orchestrator>(std::move(deps), std::move(tx));
    state->executor = rt_.executor();
    return state;
  }

  // The next message the state's tasks sent, waiting at most `within`.
  std::optional<orch::OrchestratorMessage> next_message(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    return wait([](ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>* rx,
                   std::chrono::milliseconds d) -> ovist_runtime::Task<std::optional<orch::OrchestratorMessage>> {
      auto got = co_await ovist_runtime::select(rx->recv(), ovist_runtime::time::sleep(d));
      if (got.index() == 0) co_return std::move(std::get<0>(got));
      co_return std::nullopt;
    }(&*inbox_, within));
  }

  // Sends Shutdown and waits for the task to end.
  void stop() {
    if (!task_) return;
    wait(orch::shutdown(*handle_));
    join();
  }
  void join() {
    if (!task_) return;
    wait([](ovist_runtime::JoinHandle<void>* t) -> ovist_runtime::Task<bool> {
      (void)co_await t->join();
      co_return true;
    }(&*task_));
    task_.reset();
  }

  // Through the command routes, as a local client's command goes.
  orch::DispatchReply request(api::Command command) {
    return wait(door::request(*routes_, door::Caller::local, std::move(command)));
  }
  std::optional<orch::PendingReply> send(api::Command command) {
    return wait(door::send(*routes_, door::Caller::local, std::move(command)));
  }

  std::shared_ptr<BackendTwin> backend_ = std::make_shared<BackendTwin>();
  events::EventStream events_;
  std::optional<orch::InputSenders> inputs_;
  std::optional<orch::OrchestratorHandle> handle_;
  std::optional<door::Answerers> routes_;
  std::optional<ovist_runtime::JoinHandle<void>> task_;
  std::optional<ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>> inbox_;
};

}  // namespace ovist_recorder::testing
