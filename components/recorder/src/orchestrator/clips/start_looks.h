// A look of the start-up clean-ups at the footage folders (listings and file looks, all blocking),
// run on the blocking pool where the services have one.
#pragma once

#include <type_traits>
#include <utility>

#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

// What `look` gives, run on the blocking pool (inline without one); a look the pool could not
// finish gives its empty value, so nothing is removed on it.
template <class F>
ovist_runtime::Task<std::invoke_result_t<F>> look_on_pool(OrchestratorServices& services, F look) {
  if (!services.blocking) co_return look();
  auto handle = services.blocking->spawn(std::move(look));
  auto joined = co_await handle.join();
  if (!joined) co_return std::invoke_result_t<F>{};
  co_return std::move(*joined);
}

}  // namespace ovist_recorder::orchestrator::clips
