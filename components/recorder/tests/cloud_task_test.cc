// The cloud task ends by itself once the stop signal is set, and when its writer is gone.
#include "recorder/cloud/cloud_task.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "test_support.h"

namespace ovist_recorder::cloud {
namespace {

using ovist_runtime::Task;

// Whether the task ended within a second.
Task<bool> ends(ovist_runtime::JoinHandle<void> task) {
  auto first = co_await ovist_runtime::select(task.join(), ovist_runtime::time::sleep(std::chrono::seconds(1)));
  co_return first.index() == 0;
}

Task<std::pair<bool, bool>> stop_both_ways() {
  const auto ex = co_await boost::asio::this_coro::executor;
  auto requests = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(4);
  const orchestrator::OrchestratorHandle handle(requests.first);

  auto set = ovist_runtime::watch::channel(false);
  auto first = start(ex, nullptr, handle, set.second);
  co_await ovist_runtime::time::sleep(std::chrono::milliseconds(20));
  const bool running = !first.is_finished();
  set.first.send(true);
  const bool ended_on_signal = running && co_await ends(std::move(first));

  auto dropped = ovist_runtime::watch::channel(false);
  auto second = start(ex, nullptr, handle, dropped.second);
  { auto gone = std::move(dropped.first); }
  co_return std::pair{ended_on_signal, co_await ends(std::move(second))};
}

TEST(CloudTask, EndsOnTheStopSignalOrWhenItsWriterIsGone) {
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  const auto [on_signal, writer_gone] = rt.block_on(stop_both_ways());
  EXPECT_TRUE(on_signal);
  EXPECT_TRUE(writer_gone);
}

}  // namespace
}  // namespace ovist_recorder::cloud
