// Sources whose reading is not built yet: each waits for its token and observes nothing.
#include "events/sources/event_source.h"

namespace ovist_events::sources {
namespace {
ovist_runtime::Task<SourceResult> idle(ovist_runtime::CancellationToken cancel) {
  co_await cancel.cancelled();
  co_return SourceResult{};
}
}  // namespace

ovist_runtime::Task<SourceResult> Cs2GsiSource::run(engine::ObservationSender, ovist_runtime::CancellationToken cancel) {
  return idle(std::move(cancel));
}
ovist_runtime::Task<SourceResult> LolLiveClientSource::run(engine::ObservationSender,
                                                           ovist_runtime::CancellationToken cancel) {
  return idle(std::move(cancel));
}
ovist_runtime::Task<SourceResult> LogTailSource::run(engine::ObservationSender, ovist_runtime::CancellationToken cancel) {
  return idle(std::move(cancel));
}

}  // namespace ovist_events::sources
