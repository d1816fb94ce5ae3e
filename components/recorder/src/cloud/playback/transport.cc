// The piece-transport driver: one step at a time, each raced against the stop token.
#include "recorder/cloud/playback/transport.h"

#include "runtime/select.h"

namespace ovist_recorder::cloud::playback::transport {
namespace {

// The step's outcome, or none when the stop token won the race.
ovist_runtime::Task<std::optional<PieceOutcome>> raced(ovist_runtime::Task<PieceOutcome> step,
                                                       const ovist_runtime::CancellationToken& stop) {
  auto cancelled = stop.cancelled();
  auto first = co_await ovist_runtime::select(std::move(cancelled), std::move(step));
  if (first.index() == 0) co_return std::nullopt;
  co_return std::get<1>(first);
}

}  // namespace

ovist_runtime::Task<std::optional<RelayFailure>> start(PieceTransport& transport, std::span<const LocalPiece> pieces,
                                                       ovist_runtime::CancellationToken stop) {
  for (const auto& piece : pieces) {
    auto step = transport.send_piece(piece);
    const auto outcome = co_await raced(std::move(step), stop);
    if (!outcome || outcome->kind == PieceOutcome::Kind::stopped) co_return std::nullopt;
    if (outcome->kind == PieceOutcome::Kind::failed) co_return outcome->reason;
  }
  auto last = transport.finish();
  const auto outcome = co_await raced(std::move(last), stop);
  if (outcome && outcome->kind == PieceOutcome::Kind::failed) co_return outcome->reason;
  co_return std::nullopt;
}

}  // namespace ovist_recorder::cloud::playback::transport
