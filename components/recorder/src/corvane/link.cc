// The link task. The refresh of the integration settings joins it with the Corvane client; until
// then it only keeps the link state for the run.
#include "recorder/corvane/link.h"

#include <chrono>

#include "runtime/time.h"

namespace ovist_recorder::corvane {
namespace {

ovist_runtime::Task<void> run(std::shared_ptr<LinkState> state) {
  (void)state;
  for (;;) co_await ovist_runtime::time::sleep(std::chrono::hours(1));
}

}  // namespace

ovist_runtime::JoinHandle<void> spawn_link(const ovist_runtime::Executor& ex, std::shared_ptr<LinkState> state) {
  return ovist_runtime::spawn(ex, run(std::move(state)));
}

}  // namespace ovist_recorder::corvane
