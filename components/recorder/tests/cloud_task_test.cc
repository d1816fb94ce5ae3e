// The cloud task ends by itself once the stop signal is set, and when its writer is gone, whether
// the PC waits for a link or holds a gateway session.
#include "recorder/cloud/cloud_task.h"

#include <gtest/gtest.h>

#include "cloud_support.h"
#include "recorder/door/cloud_gateway.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::testing {
namespace {

using ovist_runtime::Task;

// Whether the task ended within five seconds.
Task<bool> ends(ovist_runtime::JoinHandle<void> task) {
  auto first = co_await ovist_runtime::select(task.join(), ovist_runtime::time::sleep(std::chrono::seconds(5)));
  co_return first.index() == 0;
}

Task<std::pair<bool, bool>> stop_both_ways(std::shared_ptr<cloud::CloudHandle> cloud, const CloudStandIn* stand_in) {
  const auto ex = co_await boost::asio::this_coro::executor;
  auto requests = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(4);
  const orchestrator::OrchestratorHandle handle(requests.first);
  const auto settled = [&](std::size_t sessions) -> Task<void> {
    for (int i = 0; i < 500 && stand_in && stand_in->gateway_sessions() < sessions; ++i)
      co_await ovist_runtime::time::sleep(std::chrono::milliseconds(10));
    co_await ovist_runtime::time::sleep(std::chrono::milliseconds(20));
  };

  const auto routes =
      door::cloud_gateway_door(std::make_shared<const door::Answerers>(door::Answerers{.orchestrator = handle, .cloud = cloud}));
  auto set = ovist_runtime::watch::channel(false);
  auto first = cloud::start(ex, cloud, handle, routes, set.second);
  co_await settled(1);
  const bool running = !first.is_finished();
  set.first.send(true);
  const bool ended_on_signal = running && co_await ends(std::move(first));

  auto dropped = ovist_runtime::watch::channel(false);
  auto second = cloud::start(ex, cloud, handle, routes, dropped.second);
  co_await settled(2);
  { auto gone = std::move(dropped.first); }
  co_return std::pair{ended_on_signal, co_await ends(std::move(second))};
}

class CloudTask : public CloudTest {};

TEST_F(CloudTask, EndsOnTheStopSignalOrWhenItsWriterIsGone) {
  for (const bool linked : {false, true}) {
    const auto cloud = make_handle(linked);
    const auto [on_signal, writer_gone] = wait(stop_both_ways(cloud, linked ? &cloud_ : nullptr));
    EXPECT_TRUE(on_signal) << "linked " << linked;
    EXPECT_TRUE(writer_gone) << "linked " << linked;
  }
  EXPECT_EQ(cloud_.gateway_sessions(), 2u);
}

}  // namespace
}  // namespace ovist_recorder::testing
